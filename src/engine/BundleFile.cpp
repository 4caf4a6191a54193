/*
 * Packs named, typed assets into one string of bytes and checks such strings when they are read
 * back. BundleBuilder gathers entries and their bytes through Add, and Build lays them out as
 * header, directory and data; ReadDirectory walks the same layout, and DataStart gives the
 * position that the entries' offsets count from. A manifest is one such asset with a payload of
 * its own: ComputeAllDependencies fills the complete lists, Encode turns names into indices, and
 * Decode turns them back after checking the graph. The write and read sides mirror each other
 * field by field, so a change to one needs the same change in the other.
 */
#include "engine/BundleFile.h"

#include <algorithm>
#include <functional>
#include <set>
#include <unordered_map>

#include "engine/ByteReader.h"
#include "engine/Prefab.h"
#include "engine/Texture2D.h"

namespace engine {

namespace {
// Name lengths are stored in 16 bits, both in the bundle directory and in the manifest.
constexpr uint16_t kMaxName = UINT16_MAX;

// Returns false so that a bool function can report and return in one statement; functions
// returning an optional call it and then return nullopt themselves. A null error drops the
// message.
bool Fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// Used when adding an asset as well as when reading one, so the builder refuses the names the
// reader would refuse.
bool CheckName(std::string_view name, std::string* error) {
    if (name.empty()) return Fail(error, "an asset name is empty");
    if (name.size() > kMaxName) return Fail(error, "asset name longer than 65535 bytes");
    if (name.find('\0') != std::string_view::npos) return Fail(error, "asset name holds a NUL byte");
    return true;
}
}  // namespace

// The checks run from the header inwards, and each relies on the ones before it. The first failure
// ends the read, and no partial directory is returned.
std::optional<std::vector<BundleEntry>> BundleFile::ReadDirectory(std::string_view bytes, std::string* error) {
    if (bytes.size() < kHeaderSize) {
        Fail(error, "not a bundle: " + std::to_string(bytes.size()) + " bytes are fewer than a bundle header");
        return std::nullopt;
    }
    if (bytes.substr(0, 8) != std::string_view(kMagic, 8)) {
        Fail(error, "not a bundle: bad signature (a scrambled bundle read without unscrambling?)");
        return std::nullopt;
    }
    // The four results can go unchecked: the size test above leaves at least 24 bytes after the
    // signature, and the fields take 4 + 4 + 8 + 8.
    ByteReader r(bytes.substr(8));
    uint32_t version = 0, count = 0;
    uint64_t dirSize = 0, dataSize = 0;
    r.Read(version);
    r.Read(count);
    r.Read(dirSize);
    r.Read(dataSize);
    if (version != kVersion) {
        Fail(error, "bundle format version " + std::to_string(version) + " is not supported (this engine reads " +
                        std::to_string(kVersion) + ")");
        return std::nullopt;
    }
    // Comparing by subtraction keeps huge sizes from wrapping around, as adding the two could;
    // dirSize is tested first so that body - dirSize can't go below 0. A file of 100 bytes has a
    // body of 68, so a directory of 40 needs a data area of exactly 28.
    const uint64_t body = bytes.size() - kHeaderSize;
    if (dirSize > body || dataSize != body - dirSize) {
        Fail(error, "bundle truncated or padded: the header announces " + std::to_string(dirSize) + " + " +
                        std::to_string(dataSize) + " bytes after it, the file has " + std::to_string(body));
        return std::nullopt;
    }
    // Bounds count before the reserve below, so a corrupt value can't ask for gigabytes: a
    // directory of 60 bytes has room for 2 entries at most.
    if (count > dirSize / kEntryFixedSize) {
        Fail(error, "bundle directory too small for " + std::to_string(count) + " entries");
        return std::nullopt;
    }
    ByteReader d(bytes.substr(kHeaderSize, dirSize));
    std::vector<BundleEntry> entries;
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t kind = 0, flags = 0;
        uint16_t nameLen = 0;
        BundleEntry e;
        std::string_view name;
        // The fixed fields take 1 + 1 + 2 + 4 + 4 + 8 + 8 = 28 bytes, which is kEntryFixedSize,
        // and come in the order Build writes them. The chain stops at the first field that doesn't
        // fit.
        const bool bRead = d.Read(kind) && d.Read(flags) && d.Read(nameLen) && d.Read(e.width) && d.Read(e.height) &&
                           d.Read(e.offset) && d.Read(e.size) && d.ReadBytes(nameLen, name);
        // Built only for an error: the loop runs once per entry of every bundle opened.
        auto where = [i] { return "bundle entry " + std::to_string(i) + ": "; };
        if (!bRead) {
            Fail(error, where() + "directory truncated");
            return std::nullopt;
        }
        if (!IsKnownAssetKind(kind) || flags != 0) {
            Fail(error, where() + "unknown asset kind " + std::to_string(kind) + "/" + std::to_string(flags));
            return std::nullopt;
        }
        std::string nameError;
        if (!CheckName(name, &nameError)) {
            Fail(error, where() + nameError);
            return std::nullopt;
        }
        // Again a subtraction, guarded by the test before it, so offset + size can't wrap. With
        // 100 bytes of data, an entry at 90 may hold 10 bytes but not 11, and an empty one may sit
        // at 100.
        if (e.offset > dataSize || e.size > dataSize - e.offset) {
            Fail(error, where() + "\"" + std::string(name) + "\" lies outside the data area");
            return std::nullopt;
        }
        e.kind = static_cast<AssetKind>(kind);
        if (e.kind == AssetKind::eSprite && (e.width == 0 || e.height == 0)) {
            Fail(error, where() + "sprite \"" + std::string(name) + "\" has no size");
            return std::nullopt;
        }
        // The name is still a view into the caller's bytes; the copy lets the entry outlive them.
        e.name.assign(name);
        entries.push_back(std::move(e));
    }
    // The entries must use up the directory exactly, since the data area is located by dirSize and
    // not by where the last entry ended.
    if (d.Remaining() != 0) {
        Fail(error, "bundle directory has " + std::to_string(d.Remaining()) + " stray bytes");
        return std::nullopt;
    }
    return entries;
}

// Needs bytes that passed ReadDirectory, as nothing is checked here. The directory size sits at
// byte 16, after the signature (8), version (4) and count (4); a directory of 60 bytes puts the
// data at 92.
size_t BundleFile::DataStart(std::string_view bytes) {
    ByteReader r(bytes.substr(16));
    uint64_t dirSize = 0;
    r.Read(dirSize);
    return kHeaderSize + static_cast<size_t>(dirSize);
}

// ---- manifest payload -------------------------------------------------------------------

std::string ManifestData::Encode() const {
    // Dependencies are stored as positions in the bundle list, so each name is looked up here once
    // the list is known.
    std::unordered_map<std::string, uint32_t> index;
    for (size_t i = 0; i < bundles.size(); ++i) index.emplace(bundles[i].name, static_cast<uint32_t>(i));
    ByteWriter w;
    w.Write(static_cast<uint32_t>(bundles.size()));
    for (const auto& b : bundles) {
        w.Write(static_cast<uint16_t>(b.name.size()));
        w.WriteBytes(b.name);
    }
    // A name that isn't in the list becomes UINT32_MAX. Encode itself reports nothing; Decode
    // rejects that index as out of range, whatever the bundle count.
    auto writeList = [&](const std::vector<std::string>& list) {
        w.Write(static_cast<uint32_t>(list.size()));
        for (const auto& n : list) {
            auto it = index.find(n);
            w.Write(it == index.end() ? UINT32_MAX : it->second);
        }
    };
    // The lists follow all the names, so a bundle can refer to one that comes later in the list.
    for (const auto& b : bundles) {
        writeList(b.direct);
        writeList(b.all);
    }
    // Bytes() returns a reference to the writer's member, so without the move the whole string
    // would be copied.
    return std::move(w.Bytes());
}

std::optional<ManifestData> ManifestData::Decode(std::string_view bytes, std::string* error) {
    ByteReader r(bytes);
    uint32_t count = 0;
    // Each bundle needs at least its 2 length bytes, which bounds count before the resize: 10
    // bytes left allow no more than 5 bundles.
    if (!r.Read(count) || count > r.Remaining() / 2) {
        Fail(error, "manifest: bad bundle count");
        return std::nullopt;
    }
    ManifestData m;
    m.bundles.resize(count);
    // The keys are views into bytes, which stays in place for the whole call.
    std::unordered_map<std::string_view, uint32_t> seen;
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t len = 0;
        std::string_view name;
        if (!r.Read(len) || !r.ReadBytes(len, name)) {
            Fail(error, "manifest: bundle list truncated");
            return std::nullopt;
        }
        std::string nameError;
        if (!CheckName(name, &nameError)) {
            Fail(error, "manifest: bundle " + std::to_string(i) + ": " + nameError);
            return std::nullopt;
        }
        if (!seen.emplace(name, i).second) {
            Fail(error, "manifest: bundle \"" + std::string(name) + "\" listed twice");
            return std::nullopt;
        }
        m.bundles[i].name.assign(name);
    }
    std::vector<std::vector<uint32_t>> allIdx(count), directIdx(count);
    // Reads one list of indices for the bundle self. The length is checked against 4 bytes per
    // index first, so the resize is bounded and the reads in the loop can't run short.
    auto readList = [&](uint32_t self, std::vector<uint32_t>& out) {
        uint32_t n = 0;
        if (!r.Read(n) || n > r.Remaining() / 4) return Fail(error, "manifest: dependency list truncated");
        out.resize(n);
        for (auto& v : out) {
            r.Read(v);
            if (v >= count) return Fail(error, "manifest: dependency index out of range");
            if (v == self)
                return Fail(error, "manifest: bundle \"" + m.bundles[self].name + "\" depends on itself");
        }
        return true;
    };
    for (uint32_t i = 0; i < count; ++i)
        if (!readList(i, directIdx[i]) || !readList(i, allIdx[i])) return std::nullopt;
    if (r.Remaining() != 0) {
        Fail(error, "manifest: stray bytes at the end");
        return std::nullopt;
    }
    // Closure check: with it, a dependency cycle always shows as a bundle depending on itself,
    // so the loader can never wait on a bundle that waits on it.
    std::vector<std::vector<uint32_t>> sorted = allIdx;
    // Only the copies are sorted, for the binary search; allIdx keeps the stored order, which is
    // the order the bundles are to be opened in.
    for (auto& s : sorted) std::sort(s.begin(), s.end());
    auto contains = [&](uint32_t of, uint32_t v) { return std::binary_search(sorted[of].begin(), sorted[of].end(), v); };
    // Looking one level down is enough, because every bundle's list gets the same check. If 0
    // lists 1 and 1 lists 2, then 0 must list 2 as well, and through 2 whatever that lists.
    for (uint32_t i = 0; i < count; ++i) {
        for (uint32_t d : directIdx[i])
            if (!contains(i, d)) {
                Fail(error, "manifest: \"" + m.bundles[i].name + "\" has a direct dependency missing from its complete list");
                return std::nullopt;
            }
        for (uint32_t d : allIdx[i]) {
            for (uint32_t dd : allIdx[d]) {
                // Has to come before the closure test: readList refuses a bundle in its own list,
                // so contains would fail here and a cycle would be reported as a list that isn't
                // closed.
                if (dd == i) {
                    Fail(error, "manifest: dependency cycle through \"" + m.bundles[i].name + "\"");
                    return std::nullopt;
                }
                if (!contains(i, dd)) {
                    Fail(error, "manifest: the complete dependency list of \"" + m.bundles[i].name + "\" is not closed");
                    return std::nullopt;
                }
            }
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        for (uint32_t d : directIdx[i]) m.bundles[i].direct.push_back(m.bundles[d].name);
        for (uint32_t d : allIdx[i]) m.bundles[i].all.push_back(m.bundles[d].name);
    }
    return m;
}

// Works on the direct lists alone and replaces whatever the complete lists held. After a failure,
// bundles already finished have their new list and the others keep their old one.
bool ManifestData::ComputeAllDependencies(std::string* error) {
    std::unordered_map<std::string, size_t> index;
    for (size_t i = 0; i < bundles.size(); ++i) {
        std::string nameError;
        if (!CheckName(bundles[i].name, &nameError)) return Fail(error, "manifest: " + nameError);
        if (!index.emplace(bundles[i].name, i).second)
            return Fail(error, "manifest: bundle \"" + bundles[i].name + "\" listed twice");
    }
    // eVisiting marks the bundles on the current path, so meeting one again means a cycle. eDone
    // marks finished ones, whose list is reused when several bundles share a dependency.
    enum { eNew, eVisiting, eDone };
    std::vector<int> state(bundles.size(), eNew);
    std::string failure;
    // A std::function because the lambda calls itself. It writes to failure, and the loop at the
    // end adds the prefix once, however deep the error arose.
    std::function<bool(size_t)> visit = [&](size_t i) -> bool {
        if (state[i] == eDone) return true;
        if (state[i] == eVisiting) return Fail(&failure, "dependency cycle through \"" + bundles[i].name + "\"");
        state[i] = eVisiting;
        std::vector<std::string> all;
        // The set answers whether a name is already in the list; the vector keeps the order.
        std::set<std::string> have;
        for (const auto& d : bundles[i].direct) {
            auto it = index.find(d);
            if (it == index.end())
                return Fail(&failure, "\"" + bundles[i].name + "\" depends on unknown bundle \"" + d + "\"");
            if (!visit(it->second)) return false;
            // Dependencies of a dependency come before it, so opening in list order opens the
            // deepest bundles first.
            for (const auto& dd : bundles[it->second].all)
                if (have.insert(dd).second) all.push_back(dd);
            // With A depending on B and C, and B on C, visiting B gives it [C]; A then takes C, B,
            // and skips the second C, ending with [C, B].
            if (have.insert(d).second) all.push_back(d);
        }
        bundles[i].all = std::move(all);
        state[i] = eDone;
        return true;
    };
    for (size_t i = 0; i < bundles.size(); ++i)
        if (!visit(i)) return Fail(error, "manifest: " + failure);
    return true;
}

// ---- builder ----------------------------------------------------------------------------

bool BundleBuilder::Add(BundleEntry entry, std::string bytes, std::string* error) {
    if (!CheckName(entry.name, error)) return false;
    // Only the pair of name and kind must be unique: a sprite and a prefab may share a name.
    for (const auto& e : m_entries)
        if (e.name == entry.name && e.kind == entry.kind)
            return Fail(error, std::string("two ") + AssetKindName(entry.kind) + " assets named \"" + entry.name + "\"");
    // The size is taken from the bytes themselves, and Build works out the offset, so neither
    // needs to be set in the entry passed in.
    entry.size = bytes.size();
    // m_entries and m_data grow together: the entry at an index describes the bytes at the same
    // index, and Build depends on that.
    m_entries.push_back(std::move(entry));
    m_data.push_back(std::move(bytes));
    return true;
}

namespace {
BundleEntry MakeEntry(std::string name, AssetKind kind, uint32_t width = 0, uint32_t height = 0) {
    BundleEntry e;
    e.name = std::move(name);
    e.kind = kind;
    e.width = width;
    e.height = height;
    return e;
}
}  // namespace

bool BundleBuilder::AddTextAsset(std::string name, std::string bytes, std::string* error) {
    return Add(MakeEntry(std::move(name), AssetKind::eTextAsset), std::move(bytes), error);
}

bool BundleBuilder::AddPrefab(std::string name, std::string json, std::string* error) {
    std::string why;
    // Parsed only as a check; the JSON text is stored as it came.
    if (!Prefab::FromJson(name, json, &why)) return Fail(error, "prefab \"" + name + "\": " + why);
    return Add(MakeEntry(std::move(name), AssetKind::ePrefab), std::move(json), error);
}

bool BundleBuilder::AddSprite(std::string name, std::string png, std::string* error) {
    std::string why;
    auto tex = Texture2D::FromPng(name, png, &why);
    if (!tex) return Fail(error, "sprite \"" + name + "\": " + why);
    // The image is decoded to prove it readable and to learn its size for the directory; the PNG
    // bytes are what gets stored.
    return Add(MakeEntry(std::move(name), AssetKind::eSprite, static_cast<uint32_t>(tex->GetWidth()),
                         static_cast<uint32_t>(tex->GetHeight())),
               std::move(png), error);
}

bool BundleBuilder::AddManifest(std::string name, const ManifestData& manifest, std::string* error) {
    // Decoding the fresh bytes applies the reader's own checks, so an unknown dependency or an
    // incomplete list fails here. The complete lists must therefore be filled before the call.
    std::string bytes = manifest.Encode();
    std::string why;
    if (!ManifestData::Decode(bytes, &why)) return Fail(error, why);
    return Add(MakeEntry(std::move(name), AssetKind::eManifest), std::move(bytes), error);
}

std::string BundleBuilder::Build() const {
    ByteWriter dir;
    uint64_t offset = 0;
    for (const auto& e : m_entries) {
        dir.Write(static_cast<uint8_t>(e.kind));
        dir.Write(static_cast<uint8_t>(0));
        dir.Write(static_cast<uint16_t>(e.name.size()));
        dir.Write(e.width);
        dir.Write(e.height);
        // The running sum places each asset right after the one before: assets of 10 and 5 bytes
        // get offsets 0 and 10.
        dir.Write(offset);
        dir.Write(e.size);
        dir.WriteBytes(e.name);
        offset += e.size;
    }
    ByteWriter out;
    out.WriteBytes(std::string_view(BundleFile::kMagic, 8));
    out.Write(BundleFile::kVersion);
    out.Write(static_cast<uint32_t>(m_entries.size()));
    out.Write(static_cast<uint64_t>(dir.Bytes().size()));
    // After the loop, offset is the sum of all sizes and so the size of the data area.
    out.Write(offset);
    std::string& bytes = out.Bytes();
    bytes.reserve(BundleFile::kHeaderSize + dir.Bytes().size() + offset);
    bytes.append(dir.Bytes());
    // Must follow the order of m_entries, from which the offsets were computed.
    for (const auto& d : m_data) bytes.append(d);
    return std::move(bytes);
}

}  // namespace engine
