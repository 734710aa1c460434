/*
 * Wraps the C allocator so that callers get a usable block or a std::bad_alloc, and adds fill,
 * wipe and text-copy helpers. Blocks come from malloc's family, so they go back through FreeMem.
 */
#include "memory.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace talrix {

void *AllocMem(size_t size)
{
    void *block = std::malloc(size ? size : 1);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void *AllocZeroedMem(size_t count, size_t size)
{
    void *block = std::calloc(count ? count : 1, size ? size : 1);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void *ReallocMem(void *block, size_t size)
{
    // A zero size becomes 1, since realloc may free the block for 0. If this throws, the old block
    // is still valid and still the caller's.
    void *grown = std::realloc(block, size ? size : 1);
    if (!grown)
        throw std::bad_alloc();
    return grown;
}

void FreeMem(void *block)
{
    if (block)
        std::free(block);
}

void ZeroMem(void *block, size_t size)
{
    std::memset(block, 0, size);
}

void WipeMem(void *block, size_t size, unsigned char fill)
{
    volatile unsigned char *p = static_cast<volatile unsigned char *>(block);
    for (size_t i = 0; i < size; ++i)
        p[i] = fill;
}

char *DuplicateText(const char *text, size_t count)
{
    char *copy = static_cast<char *>(AllocMem(count + 1));
    std::memcpy(copy, text, count);
    copy[count] = '\0';
    return copy;
}

char *DuplicateText(const char *text)
{
    return DuplicateText(text, std::strlen(text));
}

} // namespace talrix
