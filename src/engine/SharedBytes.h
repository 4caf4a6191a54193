#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace engine {

// Immutable bytes shared by everyone holding them: a file mapped read-only, a string moved in,
// or a buffer of the reuse pool. A slice shares the owner of the whole, so a view into a bundle
// keeps the bundle's bytes alive and costs no copy. Copies are cheap; any thread.
class SharedBytes {
public:
    SharedBytes() = default;
    static SharedBytes FromString(std::string bytes);
    // The file mapped read-only and private (an empty file gives empty bytes). Nothing, with the
    // reason in error when it cannot be opened or mapped. The file should be replaced by
    // renaming a new one over it, never rewritten in place, while it is mapped.
    static std::optional<SharedBytes> MapFile(const std::string& path, std::string* error);

    // A writable buffer of at least size bytes from a small pool of reused buffers (no fresh
    // pages to fault in on every use); Freeze turns it into shared bytes whose last holder
    // gives the buffer back to the pool.
    class Buffer {
    public:
        explicit Buffer(size_t size);
        Buffer(Buffer&&) noexcept;
        Buffer& operator=(Buffer&&) noexcept;
        ~Buffer();
        char* data() { return m_data; }
        const char* data() const { return m_data; }
        size_t size() const { return m_size; }
        SharedBytes Freeze() &&;

        struct Block;  // the pool's unit (defined where the pool lives)

    private:
        std::unique_ptr<Block> m_block;
        char* m_data = nullptr;
        size_t m_size = 0;
    };

    const char* data() const { return m_data; }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::string_view View() const { return {m_data, m_size}; }
    // Bytes [offset, offset + size) of these, sharing their owner; clamped to what there is.
    SharedBytes Slice(size_t offset, size_t size) const;

    // Buffers the pool keeps for reuse (for tests and benchmarks).
    static size_t PooledBuffers();

private:
    SharedBytes(std::shared_ptr<const void> owner, const char* data, size_t size)
        : m_owner(std::move(owner)), m_data(data), m_size(size) {}
    std::shared_ptr<const void> m_owner;
    const char* m_data = nullptr;
    size_t m_size = 0;
};

}  // namespace engine
