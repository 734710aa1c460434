/*
 * Manages a byte block that grows by reallocation, with the length in use tracked apart from the
 * capacity. Growth goes through Reserve, which picks the block size, and the editing calls build
 * on Resize. Pointers from Data() go stale whenever the block is reallocated or released.
 */
#include "talrixbuffer.h"

#include "memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace talrix {

namespace {

// Smallest power of two above the highest set bit (32-bit computation).
uint64_t nextPowerOfTwo(uint64_t n)
{
    uint32_t v = static_cast<uint32_t>(n);
    int bit = 31;
    while (bit > 0 && !(v & (1u << bit)))
        --bit;
    // The result is strictly larger than a power of two passed in: 64 gives 128. With bit 31 set
    // the next power would not fit 32 bits, so the maximum stands in.
    return bit == 31 ? 0xFFFFFFFFull : uint64_t(1) << (bit + 1);
}

// Each step goes to the next multiple of 16 above c, so 16 becomes 32. After the power-of-two
// step, a request for 20 becomes 32 and then 48; from 64 up nothing changes.
uint64_t roundSmall(uint64_t c)
{
    if (c <= 15)
        return 16;
    if (c <= 31)
        return 32;
    if (c <= 47)
        return 48;
    if (c <= 63)
        return 64;
    return c;
}

} // namespace

Buffer::Buffer(const void *bytes, uint64_t count)
{
    Assign(bytes, count);
}

Buffer::Buffer(const Buffer &other)
{
    Assign(other.m_data, other.m_length);
}

// No move assignment is declared, so assigning from a temporary copies as well.
Buffer &Buffer::operator=(const Buffer &other)
{
    if (this != &other)
        Assign(other.m_data, other.m_length);
    return *this;
}

Buffer::Buffer(Buffer &&other) noexcept
    : m_data(other.m_data), m_length(other.m_length), m_capacity(other.m_capacity)
{
    // Emptying the source keeps its destructor from freeing the block that now belongs here.
    other.m_data = nullptr;
    other.m_length = other.m_capacity = 0;
}

Buffer::~Buffer()
{
    release();
}

void Buffer::release()
{
    if (m_capacity)
        FreeMem(m_data);
    m_data = nullptr;
    m_length = m_capacity = 0;
}

void Buffer::Adopt(void *block, uint64_t size)
{
    // Checked before release(), so the old content survives the throw.
    if (!block && size)
        throw std::bad_alloc();
    release();
    m_data = static_cast<uint8_t *>(block);
    m_length = m_capacity = size;
}

void Buffer::Reserve(uint64_t size, bool exact)
{
    if (m_capacity >= size)
        return;
    uint64_t c = roundSmall(exact ? size : nextPowerOfTwo(size));
    if (m_capacity) {
        void *grown = ReallocMem(m_data, c);
        m_data = static_cast<uint8_t *>(grown);
    } else {
        uint8_t *block = static_cast<uint8_t *>(AllocMem(c));
        if (m_data)
            std::memcpy(block, m_data, std::min(m_length, c));
        m_data = block;
    }
    // Only the capacity changes here; Resize sets the length, and bytes it adds are left unset.
    m_capacity = c;
}

void Buffer::Resize(uint64_t length, bool exact)
{
    Reserve(length, exact);
    m_length = length;
}

void Buffer::Assign(const void *bytes, uint64_t count)
{
    const uint8_t *source = static_cast<const uint8_t *>(bytes);
    if (m_capacity && source >= m_data && source < m_data + m_capacity) {
        // From inside our own block: growing could move it, so move first.
        uint64_t offset = uint64_t(source - m_data);
        std::memmove(m_data, m_data + offset, count);
        Resize(count, false);
        return;
    }
    Resize(count, false);
    if (count)
        std::memmove(m_data, source, count);
}

void Buffer::Append(const void *bytes, uint64_t count)
{
    Insert(m_length, bytes, count);
}

void Buffer::Insert(uint64_t position, const void *bytes, uint64_t count)
{
    // A position past the end means append.
    position = std::min(position, m_length);
    Buffer copy(bytes, count); // the bytes may live in this buffer
    uint64_t tail = m_length - position;
    Resize(m_length + count, false);
    // Has to follow Resize, which may move the block. With length 5, position 2 and count 3, bytes
    // 2 to 4 go to 5 to 7; the ranges can overlap, hence memmove.
    std::memmove(m_data + position + count, m_data + position, tail);
    if (count)
        std::memcpy(m_data + position, copy.m_data, count);
}

void Buffer::Erase(uint64_t position, uint64_t count)
{
    if (position >= m_length)
        return;
    // Clamping against the remaining length keeps the sums below within the content, even for a
    // huge count.
    count = std::min(count, m_length - position);
    std::memmove(m_data + position, m_data + position + count, m_length - position - count);
    m_length -= count;
}

void Buffer::ShrinkToFit()
{
    if (!m_capacity)
        return;
    // An empty buffer is released rather than reallocated to size 0.
    if (!m_length) {
        release();
        return;
    }
    void *shrunk = ReallocMem(m_data, m_length);
    m_data = static_cast<uint8_t *>(shrunk);
    m_capacity = m_length;
}

} // namespace talrix
