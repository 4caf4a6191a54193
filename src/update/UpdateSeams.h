#pragma once
#include "boot/AppConst.h"

// Stand-ins for configuration values that the boot subsystem owns; replaced by AppConst.
namespace kestrel::update_seam {
inline int& LoadType = AppConst::LoadType;
}
