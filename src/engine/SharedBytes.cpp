/*
 * Keeps bytes alive through a type-erased shared owner, next to a plain pointer and length into
 * what it owns. The last holder to go destroys the owner, which unmaps the file, frees the string
 * or returns the block to the pool. A Buffer takes a block from the pool, the caller fills it, and
 * Freeze hands the block to such an owner. The pool is shared by all threads, so every access to
 * it takes PoolMutex.
 */
#include "engine/SharedBytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace engine {

namespace {

struct Mapping {
    void* addr = nullptr;
    size_t size = 0;
    ~Mapping() {
        if (addr) ::munmap(addr, size);
    }
};

// Released buffers kept for the next opens: a bundle reopened, or the next bundle of a similar
// size, writes into pages that are already there. A few of them, the largest kept first.
constexpr size_t kPoolBuffers = 4;

}  // namespace

struct SharedBytes::Buffer::Block {
    std::unique_ptr<char[]> bytes;
    size_t capacity = 0;
};

namespace {
std::mutex& PoolMutex() {
    // Never deleted, like the pool below, so a buffer destroyed during static destruction at exit
    // still finds both.
    static auto* m = new std::mutex();
    return *m;
}
std::vector<std::unique_ptr<SharedBytes::Buffer::Block>>& Pool() {
    static auto* pool = new std::vector<std::unique_ptr<SharedBytes::Buffer::Block>>();
    return *pool;
}
void GiveBack(std::unique_ptr<SharedBytes::Buffer::Block> block) {
    std::lock_guard lock(PoolMutex());
    auto& pool = Pool();
    pool.push_back(std::move(block));
    // Sorted by falling capacity, so the pop drops the smallest. With 8, 4, 2 and 1 pooled, giving
    // back 3 discards the 1.
    std::sort(pool.begin(), pool.end(), [](const auto& a, const auto& b) { return a->capacity > b->capacity; });
    if (pool.size() > kPoolBuffers) pool.pop_back();
}
}  // namespace

SharedBytes SharedBytes::FromString(std::string bytes) {
    // The string moves to its final place before data() is taken: a short string keeps its
    // characters inside the object, so an earlier pointer would dangle.
    auto owner = std::make_shared<const std::string>(std::move(bytes));
    return SharedBytes(owner, owner->data(), owner->size());
}

std::optional<SharedBytes> SharedBytes::MapFile(const std::string& path, std::string* error) {
    auto fail = [&](const char* what) {
        if (error) *error = std::string(what) + ": " + std::strerror(errno);
        return std::optional<SharedBytes>();
    };
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("cannot open");
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // close may overwrite errno, which fail reads for its message, so it is saved and restored
        // around the call.
        int e = errno;
        ::close(fd);
        errno = e;
        return fail("cannot read its size");
    }
    // mmap rejects a length of 0, so an empty file never gets that far.
    if (st.st_size == 0) {
        ::close(fd);
        return std::optional<SharedBytes>(SharedBytes());
    }
    void* addr = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    int e = errno;
    ::close(fd);  // the mapping keeps the file
    errno = e;
    if (addr == MAP_FAILED) return fail("cannot map");
    auto mapping = std::make_shared<Mapping>();
    mapping->addr = addr;
    mapping->size = size_t(st.st_size);
    return std::optional<SharedBytes>(SharedBytes(mapping, static_cast<const char*>(addr), mapping->size));
}

SharedBytes SharedBytes::Slice(size_t offset, size_t size) const {
    // The offset is clamped first so that the subtraction cannot wrap. Of 10 bytes, Slice(8, 5)
    // gives the last 2 and Slice(20, 5) gives none.
    offset = std::min(offset, m_size);
    size = std::min(size, m_size - offset);
    return SharedBytes(m_owner, m_data + offset, size);
}

size_t SharedBytes::PooledBuffers() {
    std::lock_guard lock(PoolMutex());
    return Pool().size();
}

SharedBytes::Buffer::Buffer(size_t size) : m_size(size) {
    {
        std::lock_guard lock(PoolMutex());
        auto& pool = Pool();
        // The smallest pooled buffer that holds size bytes.
        auto best = pool.end();
        // With 64, 16 and 8 pooled, a request for 10 takes the 16. Contents are not cleared,
        // whether the block is reused or new, so the caller must write every byte it will read.
        for (auto it = pool.begin(); it != pool.end(); ++it)
            if ((*it)->capacity >= size && (best == pool.end() || (*it)->capacity < (*best)->capacity)) best = it;
        if (best != pool.end()) {
            m_block = std::move(*best);
            pool.erase(best);
        }
    }
    if (!m_block) {
        m_block = std::make_unique<Block>();
        // A size of 0 still gets one byte, so data() is not null.
        m_block->capacity = std::max<size_t>(size, 1);
        m_block->bytes.reset(new char[m_block->capacity]);
    }
    m_data = m_block->bytes.get();
}

// The source's m_block becomes null, so its destructor gives nothing back.
SharedBytes::Buffer::Buffer(Buffer&&) noexcept = default;

SharedBytes::Buffer& SharedBytes::Buffer::operator=(Buffer&& other) noexcept {
    if (this != &other) {
        if (m_block) GiveBack(std::move(m_block));
        m_block = std::move(other.m_block);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

SharedBytes::Buffer::~Buffer() {
    if (m_block) GiveBack(std::move(m_block));
}

SharedBytes SharedBytes::Buffer::Freeze() && {
    struct Owner {
        std::unique_ptr<Block> block;
        ~Owner() {
            if (block) GiveBack(std::move(block));
        }
    };
    auto owner = std::make_shared<Owner>();
    // Only ownership moves; the bytes stay where m_data points. The emptied Buffer then returns
    // nothing, so the block goes back once, from ~Owner.
    owner->block = std::move(m_block);
    return SharedBytes(owner, m_data, m_size);
}

}  // namespace engine
