#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace talrix {

// RFC 4648 Base64 with '=' padding. Empty input gives an empty text.
std::string Base64Encode(const void *bytes, size_t count, const char *prefix = nullptr);

// Strict decoding into a caller's buffer: 0 on success, -1 when the text is
// invalid or the buffer is missing or too small (needed then holds the size).
int Base64DecodeInto(uint8_t *buffer, size_t size, size_t *needed, const char *text, size_t length);

// Decoded bytes; false for empty or invalid text.
bool Base64Decode(const char *text, size_t length, std::vector<uint8_t> &out);

} // namespace talrix
