#pragma once

#include <cstddef>

namespace talrix {

// Allocation helpers that throw std::bad_alloc instead of returning null.
void *AllocMem(size_t size);
void *AllocZeroedMem(size_t count, size_t size);
void *ReallocMem(void *block, size_t size);
void FreeMem(void *block);
void ZeroMem(void *block, size_t size);
// Overwrites a block in a way the compiler may not drop.
void WipeMem(void *block, size_t size, unsigned char fill = 0);
// New zero-terminated copy of count bytes of text.
char *DuplicateText(const char *text, size_t count);
char *DuplicateText(const char *text);

} // namespace talrix
