/*
 * Turns bytes into padded Base64 text and back. Decoding goes over the text twice: decodedSize
 * checks every character and works out the size, then Base64DecodeInto gathers six bits per symbol
 * and skips whatever isn't one. The second pass depends on the first having refused stray
 * characters. Base64Decode sizes a vector with the first pass and then runs both.
 */
#include "base64.h"

namespace talrix {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Length of the line end at text[i] (1 for "\n", 2 for "\r\n"), else 0.
size_t lineEndAt(const char *text, size_t length, size_t i)
{
    if (text[i] == '\n')
        return 1;
    if (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n')
        return 2;
    return 0;
}

// First pass: validates and returns the decoded size, or -1.
long long decodedSize(const char *text, size_t length)
{
    size_t counted = 0, pads = 0;
    for (size_t i = 0; i < length;) {
        if (size_t end = lineEndAt(text, length, i)) {
            i += end;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ' ') {
            size_t j = i;
            while (j < length && text[j] == ' ')
                ++j;
            // Spaces are accepted only directly before a line end; within a line or at the end of
            // the text they make it invalid.
            if (j == length || !lineEndAt(text, length, j))
                return -1;
            i = j;
            continue;
        }
        if (c == '=') {
            if (++pads > 2)
                return -1;
        } else if (valueOf(c) < 0 || pads > 0) {
            // Also refuses a symbol that follows padding.
            return -1;
        }
        ++counted;
        ++i;
    }
    long long n = static_cast<long long>(counted);
    // Padding is counted as symbols and then taken off: "TWE=" has 4 symbols and 1 pad, so (24 +
    // 7) / 8 - 1 = 2 bytes.
    return 6 * (n / 8) + (6 * (n % 8) + 7) / 8 - static_cast<long long>(pads);
}

} // namespace

std::string Base64Encode(const void *bytes, size_t count, const char *prefix)
{
    std::string out;
    if (!count)
        return out;
    // Empty input has already returned, so it gets no prefix.
    if (prefix)
        out = prefix;
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    out.reserve(out.size() + (count + 2) / 3 * 4);
    for (size_t i = 0; i < count; i += 3) {
        // Missing bytes stay zero: 4D 61 gives the group 4D6100, hence T, W, E and then "=".
        uint32_t group = uint32_t(p[i]) << 16;
        if (i + 1 < count)
            group |= uint32_t(p[i + 1]) << 8;
        if (i + 2 < count)
            group |= p[i + 2];
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += i + 1 < count ? kAlphabet[(group >> 6) & 63] : '=';
        out += i + 2 < count ? kAlphabet[group & 63] : '=';
    }
    return out;
}

int Base64DecodeInto(uint8_t *buffer, size_t size, size_t *needed, const char *text, size_t length)
{
    if (!text)
        return -1;
    long long total = decodedSize(text, length);
    if (total < 0)
        return -1;
    // Set before the buffer is checked, so a call without a buffer can ask for the size.
    if (needed)
        *needed = static_cast<size_t>(total);
    if (!buffer || size < static_cast<size_t>(total))
        return -1;
    uint32_t bits = 0;
    int held = 0;
    size_t out = 0;
    for (size_t i = 0; i < length; ++i) {
        int v = valueOf(static_cast<unsigned char>(text[i]));
        if (v < 0)
            continue; // line ends, spaces and padding carry no bits
        // Old bits fall off the top; held counts those not yet written.
        bits = (bits << 6) | uint32_t(v);
        held += 6;
        if (held >= 8) {
            held -= 8;
            if (out < static_cast<size_t>(total))
                buffer[out++] = uint8_t(bits >> held);
        }
    }
    return 0;
}

bool Base64Decode(const char *text, size_t length, std::vector<uint8_t> &out)
{
    out.clear();
    long long total = text && length ? decodedSize(text, length) : -1;
    // Text made only of line ends has size 0 and counts as a failure.
    if (total <= 0)
        return false;
    out.resize(static_cast<size_t>(total));
    return Base64DecodeInto(out.data(), out.size(), nullptr, text, length) == 0;
}

} // namespace talrix
