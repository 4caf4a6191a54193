#include "boot/MiscCTool.h"

#include <nlohmann/json.hpp>

#include "boot/TextUtil.h"
#include "engine/Log.h"

namespace kestrel {

bool MiscCTool::InitPackResInfo(const nlohmann::json& cfg) {
    if (cfg.is_null() || _packResCfg) return false;
    _packResCfg = std::make_shared<const nlohmann::json>(cfg);
    return true;
}

std::string MiscCTool::GetPackResVal(const std::string& key) {
    if (!_packResCfg || !_packResCfg->is_object()) return "";
    auto it = _packResCfg->find(key);
    if (it == _packResCfg->end() || it->is_null()) return "";
    return Trim(JsonText(*it));
}

void MiscCTool::ResetPackResInfo() { _packResCfg.reset(); }

std::string MiscCTool::GetWebUrlSuffix() { return "Android/"; }

bool MiscCTool::IsDefualtCheckNetOnBoot(const std::string& platname) {
    std::string n = ToLowerAscii(Trim(platname));
    return EndsWith(n, "tc") || EndsWith(n, "touch") || EndsWith(n, "jp");
}

void MiscCTool::ParseLuachInfo(const std::optional<std::string>& launchInfo) {
    if (!launchInfo || mLuanchInfoKeys) return;
    mLuanchInfoKeys = std::make_unique<std::map<std::string, std::string>>();
    const std::string& text = *launchInfo;
    size_t start = text.find("//");
    if (start == std::string::npos || start == 0) return;
    std::string rest = text.substr(start + 2);
    for (bool bLast = false; !bLast;) {
        std::string item;
        size_t amp = rest.find('&');
        if (amp != std::string::npos && amp > 0) {
            item = rest.substr(0, amp);
            rest = rest.substr(amp + 1);
        } else {
            item = rest;
            bLast = true;
        }
        engine::Log::Info("luach item " + item);
        size_t eq = item.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 >= item.size()) continue;
        std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        engine::Log::Info("luach key " + key + " : value " + value);
        mLuanchInfoKeys->emplace(key, value);  // the first value of a key stays
    }
}

}  // namespace kestrel
