/*
 * Turns a text into a masked Base64 form and back, with a check value that exposes damage.
 * ObscureText lays out text, check value and mask in one block; RevealText undoes the steps in
 * reverse. Both wipe the working block before they return.
 */
#include "obscure.h"

#include "base64.h"
#include "memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace talrix {

namespace {

const uint32_t kCheckSeed = 0x6B1D2C5Au;
const uint32_t kCheckStep = 0x01000193u;

uint32_t checkValue(const uint8_t *text, size_t length)
{
    uint32_t value = kCheckSeed;
    for (size_t i = 0; i < length; ++i)
        value = (value ^ text[i]) * kCheckStep;
    return value;
}

void applyMask(uint8_t *block, size_t count, const uint8_t *mask)
{
    for (size_t i = 0; i < count; ++i)
        block[i] ^= mask[i % 4];
}

} // namespace

char *ObscureText(const char *text)
{
    if (!text || !*text)
        return nullptr;
    size_t length = std::strlen(text);
    // For a text of n bytes: text at 0, check value at n, low byte first, mask at n + 4. "abc"
    // gives 11 bytes.
    std::vector<uint8_t> block(length + 8);
    std::memcpy(block.data(), text, length);
    uint32_t check = checkValue(block.data(), length);
    for (int i = 0; i < 4; ++i)
        block[length + i] = uint8_t(check >> (8 * i));
    // Zero is drawn again, since XOR with it would leave every fourth byte readable.
    for (int i = 0; i < 4; ++i) {
        int r;
        while ((r = std::rand() & 0xFF) == 0) {
        }
        block[length + 4 + i] = uint8_t(r);
    }
    // The mask itself stays unmasked, or RevealText could not recover it.
    applyMask(block.data(), length + 4, block.data() + length + 4);
    std::string encoded = Base64Encode(block.data(), block.size());
    WipeMem(block.data(), block.size());
    return DuplicateText(encoded.c_str(), encoded.size());
}

char *RevealText(const char *obscured)
{
    if (!obscured)
        return nullptr;
    std::vector<uint8_t> block;
    if (!Base64Decode(obscured, std::strlen(obscured), block) || block.size() < 8)
        return nullptr;
    size_t length = block.size() - 8;
    applyMask(block.data(), length + 4, block.data() + length + 4);
    uint32_t stored = 0;
    for (int i = 0; i < 4; ++i)
        stored |= uint32_t(block[length + i]) << (8 * i);
    char *plain = nullptr;
    // A zero byte inside would end the C string early, so such a text is refused even when its
    // check value matches.
    if (stored == checkValue(block.data(), length) && !std::memchr(block.data(), 0, length))
        plain = DuplicateText(reinterpret_cast<const char *>(block.data()), length);
    WipeMem(block.data(), block.size());
    return plain;
}

void WipeText(char *text)
{
    if (!text)
        return;
    WipeMem(text, std::strlen(text), 0xFF);
    FreeMem(text);
}

} // namespace talrix
