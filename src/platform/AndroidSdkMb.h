#pragma once
#include "platform/SdkInterface.h"

namespace kestrel {

// The Android implementation of the SDK bridge, over the engine's Java interop. For now it has
// the base behaviour; the platform subsystem fills in the Java calls.
class AndroidSdkMb : public SdkInterface {
    KESTREL_COMPONENT(AndroidSdkMb, SdkInterface)
};

}  // namespace kestrel
