// File lists come from the update server: any bytes must parse without a fault, every entry
// kept must have a confined path and at least three fields, and keys must be unique.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "engine/Log.h"
#include "update/FileList.h"
#include "update/SafePath.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        engine::Log::SetStderr(false);
        return true;
    }();
    (void)once;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    kestrel::FileList list = kestrel::FileList::Parse(text);
    std::set<std::string> keys;
    for (const auto& e : list.Entries()) {
        if (e.fields.size() < 3 || e.Path().empty()) std::abort();
        if (!kestrel::SafePath::IsConfinedRelative(e.Path())) std::abort();
        if (!keys.insert(e.Path()).second) std::abort();
        if (list.Find(e.Path()) != &e) std::abort();
        int64_t size = 0;
        (void)e.ParseSize(size);
        (void)e.Md5();
        std::string local = e.LocalPath("/data/");
        if (local.rfind("/data/", 0) != 0) std::abort();
    }
    return 0;
}
