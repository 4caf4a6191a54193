#pragma once
#include <optional>
#include <string>

namespace kestrel {

// One entry of a resource index: where the resource with a numeric identifier lives.
struct ResInfo {
    // Bundle name as the index writes it plus ".abpack" (bundle mode); null in local mode.
    std::optional<std::string> ABN;
    // Asset name inside the bundle, or the asset's path below the project's asset folder.
    std::optional<std::string> Name;
    // Asset type name (bundle mode); null in local mode.
    std::optional<std::string> Type;
};

}  // namespace kestrel
