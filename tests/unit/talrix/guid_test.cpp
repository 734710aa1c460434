/*
 * Checks that the narrow, wide and string-object forms of a GUID give the same text, with and
 * without braces. One table of cases feeds all of them, so a new case covers each form.
 */
#include "talrixstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>

using namespace talrix;

namespace {

// No two neighbouring bytes are alike, so a swapped byte or field changes the text.
const Guid kSample = {0x0123abcd, 0x4567, 0x89ef, {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10}};
const Guid kSmall = {0x1, 0x2, 0x3, {0, 1, 2, 3, 4, 5, 6, 7}};

TEST(Guid, FormsAgreeInEveryVariant)
{
    struct Case {
        Guid guid;
        bool braces;
        size_t size;
        const char *text;
    };
    const Case cases[] = {
        {kSample, false, 64, "0123abcd-4567-89ef-fedc-ba9876543210"},
        {kSample, true, 64, "{0123abcd-4567-89ef-fedc-ba9876543210}"},
        // Leading zeros kept in every field.
        {kSmall, false, 64, "00000001-0002-0003-0001-020304050607"},
        // A short buffer is cut, never overrun.
        {kSample, true, 10, "{0123abcd"},
    };
    // A size of 10 leaves room for 9 characters and the null, which is why the last case ends
    // after "{0123abcd". The forms that return a string take no size and skip that case.
    for (const Case &c : cases) {
        char narrow[64];
        EXPECT_STREQ(FormatGuid(c.guid, narrow, c.size, c.braces), c.text);
        wchar_t wide[64];
        std::wstring expected(c.text, c.text + std::strlen(c.text));
        EXPECT_EQ(std::wstring(FormatGuidW(c.guid, wide, c.size, c.braces)), expected) << c.text;
        if (c.size < 64)
            continue;
        EXPECT_STREQ(GuidToString(c.guid, c.braces).Text(), c.text);
        WString w = GuidToWString(c.guid, c.braces);
        EXPECT_EQ(std::wstring(w.Text(), w.Length()), expected);
    }
}

} // namespace
