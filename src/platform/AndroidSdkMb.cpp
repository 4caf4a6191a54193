#include "platform/AndroidSdkMb.h"
