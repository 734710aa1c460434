#include "talrixstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace talrix;

namespace {

TEST(Bits, TextAndWordsMapFromTheEnd)
{
    struct Case {
        const char *text;
        std::vector<uint32_t> words;
    };
    const Case cases[] = {
        {"101", {0x5}},
        // Characters before the text read as 0; any character but '0' as 1.
        {"x0", {0x2, 0}},
        {"", {0, 0}},
        // The 33rd character from the end is bit 0 of the second word.
        {"1" "10000000000000000000000000000001", {0x80000001, 0x1}},
    };
    for (const Case &c : cases) {
        std::vector<uint32_t> words(c.words.size(), 0xdeadbeef);
        BitsFromText(String(c.text), words.data(), words.size());
        EXPECT_EQ(words, c.words) << c.text;
    }
}

TEST(Bits, WritingKeepsTheLengthAndLeavesUncoveredCharacters)
{
    struct Case {
        const char *text;
        std::vector<uint32_t> words;
        const char *written;
    };
    const Case cases[] = {
        // Stops at the start of the text.
        {"xxx", {0xffffffff}, "111"},
        {"xxxxx", {0x5}, "00101"},
        // Characters beyond the words' bits stay as they are.
        {"ab" "00000000000000000000000000000000", {0x80000000}, "ab10000000000000000000000000000000"},
        {"", {0x1}, ""},
    };
    for (const Case &c : cases) {
        // A view of a literal: writing must copy it, never touch the literal.
        String text = String::View(c.text);
        BitsToText(c.words.data(), c.words.size(), text);
        EXPECT_STREQ(text.Text(), c.written) << c.text;
        EXPECT_EQ(text.Length(), std::strlen(c.text));
    }
}

} // namespace
