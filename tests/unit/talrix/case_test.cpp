/*
 * Runs the wide-character case helpers over one buffer, lower case applied to the upper-case
 * result, and covers empty and null text.
 */
#include "talrixstring.h"

#include <gtest/gtest.h>

#include <string>

using namespace talrix;

namespace {

TEST(Case, WideHelpersChangeInPlaceAndReturnTheirArgument)
{
    struct Case {
        const wchar_t *text;
        const wchar_t *upper;
        const wchar_t *lower;
    };
    const Case cases[] = {
        {L"MixEd 09-_z", L"MIXED 09-_Z", L"mixed 09-_z"},
        {L"", L"", L""},
    };
    for (const Case &c : cases) {
        // The helpers write in place, so they get a copy, never the literal.
        std::wstring text(c.text);
        EXPECT_EQ(ToUpperW(&text[0]), &text[0]);
        EXPECT_EQ(text, c.upper);
        EXPECT_EQ(ToLowerW(&text[0]), &text[0]);
        EXPECT_EQ(text, c.lower);
    }
    EXPECT_EQ(ToUpperW(nullptr), nullptr);
    EXPECT_EQ(ToLowerW(nullptr), nullptr);
}

} // namespace
