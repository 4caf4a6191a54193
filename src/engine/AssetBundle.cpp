#include "engine/AssetBundle.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>

#include "engine/AssetBundleManifest.h"
#include "engine/BackgroundJobs.h"
#include "engine/BundleFile.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Prefab.h"
#include "engine/Sprite.h"
#include "engine/Texture2D.h"

namespace engine {

namespace {

// Bundles open in this process, in opening order: prefabs resolve sprite names through them.
std::vector<AssetBundle*>& OpenBundles() {
    // Never destroyed: bundles held by other process-wide holders (the script loader's mounts)
    // are released during static destruction, in an order no translation unit controls.
    static auto* open = new std::vector<AssetBundle*>();
    return *open;
}

void Forget(AssetBundle* b) {
    auto& open = OpenBundles();
    open.erase(std::remove(open.begin(), open.end(), b), open.end());
}

}  // namespace

namespace {

// The entries' names indexed by open addressing: one array of entry indices, no node, key or
// string per entry, so opening a bundle of thousands of assets allocates twice. Fold: ASCII
// letters compare without case (the index of lower-cased names). Entries of one name share a
// probe chain, inserted in directory order; a lookup walks the chain to its first empty slot.
template <bool Fold>
class NameIndex {
public:
    void Build(const std::vector<BundleEntry>& entries) {
        size_t size = 2;
        while (size < entries.size() * 2) size *= 2;
        m_slots.assign(size, kEmpty);
        m_mask = size - 1;
        for (size_t i = 0; i < entries.size(); ++i) {
            size_t at = Hash(entries[i].name) & m_mask;
            while (m_slots[at] != kEmpty) at = (at + 1) & m_mask;
            m_slots[at] = static_cast<uint32_t>(i);
        }
    }
    // First entry in directory order with that name that accept() takes.
    template <typename Accept>
    std::optional<size_t> Find(const std::vector<BundleEntry>& entries, std::string_view name, Accept accept) const {
        std::optional<size_t> best;
        for (size_t at = Hash(name) & m_mask; m_slots[at] != kEmpty; at = (at + 1) & m_mask) {
            const size_t i = m_slots[at];
            if ((!best || i < *best) && Equal(entries[i].name, name) && accept(i)) best = i;
        }
        return best;
    }

private:
    // A directory holds fewer than 2^32 - 1 entries (its count is 32 bits): this is no index.
    static constexpr uint32_t kEmpty = UINT32_MAX;
    static char Key(char c) { return Fold && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
    // Eight bytes a step (names are short: one or two steps), each word mixed by a multiply.
    // Folding lower-cases the ASCII capitals of a word at once: a byte's top bit marks it at
    // or above 'A' and not above 'Z'; that bit shifted to 0x20 is the case bit to set.
    static uint64_t FoldWord(uint64_t w) {
        if constexpr (!Fold) return w;
        constexpr uint64_t kOnes = 0x0101010101010101ull;
        const uint64_t low7 = w & (0x7F * kOnes);
        const uint64_t atLeastA = low7 + (0x80 - 'A') * kOnes;
        const uint64_t aboveZ = low7 + (0x80 - 'Z' - 1) * kOnes;
        const uint64_t capital = atLeastA & ~aboveZ & ~w & (0x80 * kOnes);
        return w | (capital >> 2);
    }
    static size_t Hash(std::string_view s) {
        uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
        size_t i = 0;
        for (; i + 8 <= s.size(); i += 8) {
            uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            h = (h ^ FoldWord(w)) * 0xBF58476D1CE4E5B9ull;
            h ^= h >> 31;
        }
        if (i < s.size()) {
            uint64_t w = 0;
            std::memcpy(&w, s.data() + i, s.size() - i);
            h = (h ^ FoldWord(w)) * 0x94D049BB133111EBull;
            h ^= h >> 29;
        }
        return static_cast<size_t>(h ^ (h >> 32));
    }
    static bool Equal(std::string_view a, std::string_view b) {
        if constexpr (!Fold) return a == b;
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (Key(a[i]) != Key(b[i])) return false;
        return true;
    }
    std::vector<uint32_t> m_slots;
    size_t m_mask = 0;
};

// Directories up to this size (about 9,000 entries of short names) are indexed by the opening
// thread.
constexpr size_t kInlineDirectoryBytes = 256 * 1024;

}  // namespace

struct AssetBundle::Contents {
    SharedBytes bytes;
    size_t dataStart = 0;
    std::vector<BundleEntry> entries;
    NameIndex<false> byName;
    // ASCII case folded: built at the first lookup the exact index misses, which most bundles
    // never see.
    mutable NameIndex<true> byLowerName;
    mutable std::once_flag lowerNamesBuilt;
    std::vector<std::shared_ptr<Asset>> loaded;  // per entry, once decoded

    static std::unique_ptr<Contents> Parse(SharedBytes bytes, std::string* error) {
        auto entries = BundleFile::ReadDirectory(bytes.View(), error);
        if (!entries) return nullptr;
        auto c = std::make_unique<Contents>();
        c->dataStart = BundleFile::DataStart(bytes.View());
        c->bytes = std::move(bytes);
        c->entries = std::move(*entries);
        c->loaded.resize(c->entries.size());
        c->byName.Build(c->entries);
        return c;
    }

    std::string_view Payload(size_t i) const { return PayloadBytes(i).View(); }
    SharedBytes PayloadBytes(size_t i) const { return bytes.Slice(dataStart + entries[i].offset, entries[i].size); }

    // First entry in directory order with that name that the type accepts; else the first
    // whose name equals it without regard to ASCII case.
    std::optional<size_t> Find(std::string_view name, const AssetType& type) const {
        auto accept = [&](size_t i) { return type.Accepts(entries[i].kind); };
        if (auto i = byName.Find(entries, name, accept)) return i;
        std::call_once(lowerNamesBuilt, [this] { byLowerName.Build(entries); });
        return byLowerName.Find(entries, name, accept);
    }
};

struct AssetBundleCreateRequest::State {
    std::atomic<bool> bDone{false};
    // On a virtual real-time clock (tests) the result shows from the frame after the request
    // on, whatever the worker's wall time, as on the real clock where the worker's wake starts
    // that frame: frame counts then do not depend on the machine.
    bool bVirtual = false;
    uint64_t requestFrame = 0;
    // Woken when the worker has finished: the host starts the next frame at once.
    std::shared_ptr<FrameWake> wake;
    // Written by the worker before bDone is set (release), read by the main thread after it
    // has seen bDone (acquire).
    std::unique_ptr<AssetBundle::Contents> contents;
    std::string error;
};

std::shared_ptr<AssetBundle> AssetBundle::LoadFromMemory(std::string bytes, std::string* error) {
    return LoadFromMemory(SharedBytes::FromString(std::move(bytes)), error);
}

std::shared_ptr<AssetBundleCreateRequest> AssetBundle::LoadFromMemoryAsync(std::string bytes) {
    return LoadFromMemoryAsync(SharedBytes::FromString(std::move(bytes)));
}

std::shared_ptr<AssetBundle> AssetBundle::LoadFromMemory(SharedBytes bytes, std::string* error) {
    std::string why;
    auto contents = Contents::Parse(std::move(bytes), &why);
    if (!contents) {
        if (error) *error = why;
        return nullptr;
    }
    return std::make_shared<AssetBundle>(std::move(contents));
}

std::shared_ptr<AssetBundleCreateRequest> AssetBundle::LoadFromMemoryAsync(SharedBytes bytes) {
    auto state = std::make_shared<AssetBundleCreateRequest::State>();
    if (Engine::HasCurrent()) {
        state->bVirtual = Engine::Current().GetClock().IsVirtualRealTime();
        state->wake = Engine::Current().GetFrameWake();
        state->requestFrame = Engine::Current().GetClock().GetFrameCount();
    }
    // A small directory is checked and indexed here (microseconds): a handoff to the worker
    // and back would cost more than the work. The result still shows from the next frame on
    // under the virtual clock (IsDone), so frame counts do not change.
    const std::string_view view = bytes.View();
    if (view.size() < BundleFile::kHeaderSize || BundleFile::DataStart(view) <= kInlineDirectoryBytes) {
        state->contents = Contents::Parse(std::move(bytes), &state->error);
        state->bDone.store(true, std::memory_order_release);
        return std::make_shared<AssetBundleCreateRequest>(state);
    }
    BackgroundJobs::Post([state, bytes = std::move(bytes)]() mutable {
        state->contents = Contents::Parse(std::move(bytes), &state->error);
        state->bDone.store(true, std::memory_order_release);
        state->bDone.notify_all();
        if (state->wake) state->wake->Wake();
    });
    return std::make_shared<AssetBundleCreateRequest>(state);
}

AssetBundle::AssetBundle(std::unique_ptr<Contents> contents) : m_contents(std::move(contents)) {
    OpenBundles().push_back(this);
}

AssetBundle::~AssetBundle() {
    if (m_contents) Forget(this);
}

size_t AssetBundle::OpenCount() { return OpenBundles().size(); }

bool AssetBundle::Contains(std::string_view name) const {
    return m_contents && m_contents->Find(name, AssetTypes::Object()).has_value();
}

std::vector<std::string> AssetBundle::GetAllAssetNames() const {
    std::vector<std::string> out;
    if (!m_contents) return out;
    for (const auto& e : m_contents->entries) out.push_back(e.name);
    return out;
}

std::shared_ptr<Asset> AssetBundle::LoadAsset(std::string_view name, const AssetType& type) {
    if (!m_contents) return nullptr;
    auto index = m_contents->Find(name, type);
    if (!index) return nullptr;
    auto& slot = m_contents->loaded[*index];
    if (!slot || slot->IsDestroyed()) slot = Decode(*index);
    if (slot && &type == &AssetTypes::Texture2D()) {
        if (auto sprite = std::dynamic_pointer_cast<Sprite>(slot)) return sprite->GetTexture();
    }
    return slot;
}

void AssetBundle::UnloadAsset(const std::shared_ptr<Asset>& asset) {
    if (!m_contents || !asset) return;
    for (auto& slot : m_contents->loaded)
        if (slot == asset) slot.reset();
}

std::shared_ptr<AssetBundleRequest> AssetBundle::LoadAssetAsync(std::string_view name, const AssetType& type) {
    return std::make_shared<AssetBundleRequest>(LoadAsset(name, type));
}

std::shared_ptr<Sprite> AssetBundle::FindSprite(const std::string& name) {
    // The bundle's own sprites first, then those of every other open bundle (atlas bundles are
    // opened as dependencies before the bundles that use them).
    if (auto s = LoadAsset<Sprite>(name, AssetTypes::Sprite())) return s;
    for (AssetBundle* b : OpenBundles())
        if (b != this)
            if (auto s = b->LoadAsset<Sprite>(name, AssetTypes::Sprite())) return s;
    return nullptr;
}

std::shared_ptr<Asset> AssetBundle::Decode(size_t index) {
    const BundleEntry& e = m_contents->entries[index];
    const std::string_view payload = m_contents->Payload(index);
    std::string error;
    switch (e.kind) {
        case AssetKind::eTextAsset: return std::make_shared<TextAsset>(e.name, m_contents->PayloadBytes(index));
        case AssetKind::eSprite: {
            auto tex = std::make_shared<Texture2D>(e.name, static_cast<int>(e.width), static_cast<int>(e.height),
                                                   std::string(payload));
            return std::make_shared<Sprite>(e.name, std::move(tex),
                                            Rect{0, 0, static_cast<float>(e.width), static_cast<float>(e.height)});
        }
        case AssetKind::ePrefab: {
            auto prefab = Prefab::FromJson(e.name, payload, &error);
            if (prefab) {
                std::weak_ptr<AssetBundle> self = weak_from_this();
                prefab->SetSpriteResolver([self](const std::string& spriteName) -> std::shared_ptr<Sprite> {
                    if (auto b = self.lock()) return b->FindSprite(spriteName);
                    for (AssetBundle* other : OpenBundles())
                        if (auto s = other->LoadAsset<Sprite>(spriteName, AssetTypes::Sprite())) return s;
                    return nullptr;
                });
                return prefab;
            }
            break;
        }
        case AssetKind::eManifest: {
            auto data = ManifestData::Decode(payload, &error);
            if (data) return std::make_shared<AssetBundleManifest>(e.name, std::move(*data));
            break;
        }
    }
    Log::Error("bundle " + GetName() + ": asset \"" + e.name + "\" does not decode: " + error);
    return nullptr;
}

void AssetBundle::Unload(bool unloadAllLoadedObjects) {
    if (!m_contents) return;
    if (unloadAllLoadedObjects)
        for (auto& a : m_contents->loaded) {
            if (!a) continue;
            if (auto sprite = std::dynamic_pointer_cast<Sprite>(a); sprite && sprite->GetTexture())
                sprite->GetTexture()->DestroyAsset();
            a->DestroyAsset();
        }
    m_contents.reset();
    Forget(this);
}

AssetBundleCreateRequest::~AssetBundleCreateRequest() = default;

bool AssetBundleCreateRequest::IsDone() const {
    if (m_state->bVirtual) {
        if (!Engine::HasCurrent() || Engine::Current().GetClock().GetFrameCount() <= m_state->requestFrame) return false;
        m_state->bDone.wait(false, std::memory_order_acquire);
    }
    return m_state->bDone.load(std::memory_order_acquire);
}

std::shared_ptr<AssetBundle> AssetBundleCreateRequest::GetAssetBundle() {
    if (!IsDone()) return nullptr;
    if (!m_bTaken) {
        m_bTaken = true;
        if (m_state->contents) m_bundle = std::make_shared<AssetBundle>(std::move(m_state->contents));
    }
    return m_bundle;
}

std::string AssetBundleCreateRequest::GetError() const { return IsDone() ? m_state->error : std::string(); }


}  // namespace engine
