#pragma once

namespace kestrel {

// Language codes stored under PrefsSetting::lang; the loading screen picks its texts by them.
struct ELang {
    static constexpr const char* Chinese = "ch";
    static constexpr const char* English = "en";
    static constexpr const char* Default = Chinese;
};

}  // namespace kestrel
