#pragma once

#include <cstddef>
#include <cstdint>

namespace talrix {

// A growable block of bytes; capacity 0 means it owns none.
class Buffer
{
public:
    Buffer() = default;
    Buffer(const void *bytes, uint64_t count);
    Buffer(const Buffer &other);
    Buffer(Buffer &&other) noexcept;
    Buffer &operator=(const Buffer &other);
    ~Buffer();

    // Takes over a block allocated with AllocMem; a null block with a size throws.
    void Adopt(void *block, uint64_t size);
    void Reserve(uint64_t size, bool exact);
    void Resize(uint64_t length, bool exact);
    // Overlapping source bytes are allowed.
    void Assign(const void *bytes, uint64_t count);
    void Append(const void *bytes, uint64_t count);
    void Insert(uint64_t position, const void *bytes, uint64_t count);
    void Erase(uint64_t position, uint64_t count);
    void ShrinkToFit();

    uint8_t *Data() const { return m_data; }
    uint64_t Length() const { return m_length; }
    uint64_t Capacity() const { return m_capacity; }

private:
    void release();

    uint8_t *m_data = nullptr;
    uint64_t m_length = 0;
    uint64_t m_capacity = 0;
};

} // namespace talrix
