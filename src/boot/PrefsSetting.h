#pragma once

namespace kestrel {

// Keys of the persistent preferences store that the shell and the scripts share.
struct PrefsSetting {
    // The user's language code (ELang).
    static constexpr const char* lang = "Plat_Lang";
};

}  // namespace kestrel
