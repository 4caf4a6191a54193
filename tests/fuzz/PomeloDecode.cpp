// The Pomelo client cuts whatever a server sends into packages and decodes each data package:
// no input may read outside its bytes, and a message that decodes must encode and decode back
// to the same fields. The first byte chooses how the rest is sliced, as a network would.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/PomeloMessage.h"
#include "net/PomeloPackage.h"

using namespace kestrel;

namespace {

const PomeloRouteDict& Dict() {
    static PomeloRouteDict d = [] {
        PomeloRouteDict x;
        x.Add("connector.entryHandler.entry", 1);
        x.Add("onChat", 2);
        x.Add("area.playerHandler.move", 0x0101);
        return x;
    }();
    return d;
}

void CheckMessage(std::span<const uint8_t> pkg) {
    PomeloMessage m;
    std::string error;
    if (!PomeloMessage::Decode(pkg, &Dict(), m, error)) {
        if (error.empty()) std::abort();
        return;
    }
    if (m.body.data() < pkg.data() || m.body.data() + m.body.size() > pkg.data() + pkg.size()) std::abort();
    if (PomeloMessage::HasId(m.type) && m.id == 0) return;  // a padded zero id: nothing to send back
    std::vector<uint8_t> again;
    const PomeloRouteDict* dict = m.bRouteCompressed ? &Dict() : nullptr;
    if (!PomeloMessage::Encode(m.type, m.id, m.route, m.body, dict, again)) std::abort();
    PomeloMessage back;
    if (!PomeloMessage::Decode(again, &Dict(), back, error)) std::abort();
    if (back.type != m.type || back.id != m.id || back.route != m.route ||
        std::string(back.body.begin(), back.body.end()) != std::string(m.body.begin(), m.body.end()))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t slice = size_t(data[0] % 17) + 1;
    std::span<const uint8_t> rest(data + 1, size - 1);
    PomeloPackageReader reader(data[0] & 0x80 ? 4096 : PomeloPackage::MAX_BODY_SIZE);
    auto sink = [](PomeloPackageType type, std::span<const uint8_t> body) {
        if (type == PomeloPackageType::eData) CheckMessage(body);
        return true;
    };
    for (size_t pos = 0; pos < rest.size(); pos += slice) {
        if (!reader.Feed(rest.subspan(pos, std::min(slice, rest.size() - pos)), sink)) {
            if (reader.Error().empty()) std::abort();
            break;
        }
    }
    // The whole input as one package body, too.
    CheckMessage(rest);
    return 0;
}
