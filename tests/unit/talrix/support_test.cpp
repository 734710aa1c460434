/*
 * Checks the library's small helpers: error texts, Base64, obscured texts, the debug log, narrow
 * and wide strings, buffers, and the reading of lines and files. Tests that change the debug level
 * or open a log do so in a child process, because those settings belong to the whole process and
 * would reach the other tests. The string and buffer tests pin down exact capacities, so a change
 * to the growth rule shows up here.
 */
#include "childprocess.h"

#include "base64.h"
#include "debuglog.h"
#include "memory.h"
#include "obscure.h"
#include "talrixbuffer.h"
#include "talrixrc.h"
#include "talrixstring.h"
#include "wholefile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace talrix;

namespace {

TEST(LibrarySupport, ErrorTexts)
{
    EXPECT_STREQ(GetErrorText(0), "No error.");
    EXPECT_STREQ(GetErrorText(-21), "Incorrect GCM tag.");
    EXPECT_STREQ(GetErrorText(-34), "End of file.");
    EXPECT_STREQ(GetErrorText(1), "UNKNOWN");
    // -34 is the last known code; the one below it and positive numbers share the fallback text.
    EXPECT_STREQ(GetErrorText(-35), "UNKNOWN");
}

TEST(LibrarySupport, Base64EncodesAndDecodesStrictly)
{
    EXPECT_EQ(Base64Encode("abc", 3), "YWJj");
    EXPECT_EQ(Base64Encode("ab", 2), "YWI=");
    EXPECT_EQ(Base64Encode("a", 1, "Basic "), "Basic YQ==");
    EXPECT_EQ(Base64Encode("", 0), "");

    struct Case {
        const char *text;
        bool valid;
        const char *decoded;
    };
    // Line breaks may separate groups, and blanks may stand before a line break, but not between
    // characters of one line. Nothing may follow the padding, not even on a new line. Refused
    // input, the empty text included, leaves the output empty.
    const Case cases[] = {
        {"YWJj", true, "abc"},
        {"YWI=", true, "ab"},
        {"YWJj\nYWJj", true, "abcabc"},
        {"YWJj  \r\nYWJj", true, "abcabc"},
        {"YW Jj", false, ""},
        {"YWI=\nYWI=", false, ""},
        {"YQ===", false, ""},
        {"YW*j", false, ""},
        {"", false, ""},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> out;
        EXPECT_EQ(Base64Decode(c.text, std::strlen(c.text), out), c.valid) << c.text;
        EXPECT_EQ(std::string(out.begin(), out.end()), c.decoded) << c.text;
    }
    uint8_t small[2];
    size_t needed = 0;
    // Four characters decode to 3 bytes, which do not fit into 2. The call fails but still reports
    // the size needed, so a caller can come back with a larger buffer.
    EXPECT_EQ(Base64DecodeInto(small, sizeof small, &needed, "YWJj", 4), -1);
    EXPECT_EQ(needed, 3u);
}

TEST(LibrarySupport, ObscuredTextsRoundTripAndRefuseDamage)
{
    char *obscured = ObscureText("s3cret pass");
    ASSERT_NE(obscured, nullptr);
    EXPECT_EQ(std::strstr(obscured, "s3cret"), nullptr);
    char *plain = RevealText(obscured);
    ASSERT_NE(plain, nullptr);
    EXPECT_STREQ(plain, "s3cret pass");
    WipeText(plain);

    // The replacement depends on the old character, so the text is sure to change. A single
    // altered character must make the whole text unreadable instead of giving a slightly wrong
    // one.
    obscured[2] = obscured[2] == 'A' ? 'B' : 'A';
    EXPECT_EQ(RevealText(obscured), nullptr);
    WipeText(obscured);
    EXPECT_EQ(ObscureText(""), nullptr);
    EXPECT_EQ(RevealText("YWJj"), nullptr) << "shorter than its check value and mask";
    EXPECT_EQ(RevealText(nullptr), nullptr);
}

TEST(LibrarySupport, DebugLevelsComeFromTheEnvironmentOnce)
{
    struct Case {
        const char *value;
        int level;
    };
    // Letters select a level by name, leading digits are read up to the first other character, and
    // 31 comes out as 15. An unknown word or no variable at all also gives 15.
    const Case cases[] = {{"w", 4}, {"S", 10}, {"12abc", 12}, {"31", 15}, {"verbose", 15}, {nullptr, 15}};
    for (const Case &c : cases) {
        // The environment is read once per process: each case gets its own.
        int level = runInChild([&c] {
            if (c.value)
                setenv("NORVALEDEBUGLEVEL", c.value, 1);
            else
                unsetenv("NORVALEDEBUGLEVEL");
            int result = SetDebugLevel(3, 0);
            setenv("NORVALEDEBUGLEVEL", "2", 1);
            // The second call must return 0 although the variable has changed since. Otherwise the
            // child reports 99, which is none of the expected levels.
            return SetDebugLevel(3, 0) == 0 ? result : 99;
        });
        EXPECT_EQ(level, c.level) << (c.value ? c.value : "unset");
    }
}

// What the records written by `write` leave in a debug log of their own, "" when none could be made.
template <typename Write>
std::string debugLogOf(Write write)
{
    // An array and not a pointer to a literal, since mkstemp writes the chosen name over the X
    // characters. The descriptor is closed at once, because the log is given the path. Call this
    // in a child process only: the log stays enabled afterwards.
    char path[] = "/tmp/talrixlogXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return "";
    close(fd);
    EnableDebugLog(nullptr, path, "Test Log");
    write();
    std::string text;
    FILE *file = std::fopen(path, "r");
    for (int c; file && (c = std::fgetc(file)) != EOF;)
        text += char(c);
    if (file)
        std::fclose(file);
    unlink(path);
    return text;
}

TEST(LibrarySupport, DebugLogIsOffUntilEnabled)
{
    EXPECT_FALSE(DebugLevelEnabled(TALRIX_DBG_ERROR));
    int written = runInChild([] {
        const std::string text = debugLogOf([] { TALRIX_TRACE(TALRIX_DBG_ERROR, "record %d\n", 42); });
        return text.find("Test Log") != std::string::npos && text.find(" record 42\n") != std::string::npos ? 0 : 2;
    });
    EXPECT_EQ(written, 0);
}

// A record longer than the log's limit is cut, and keeps its line end: the next record (a
// certificate's issuer after a long subject, say) starts a line of its own.
TEST(LibrarySupport, DebugRecordsCutAtTheLimitKeepTheirLineEnd)
{
    int written = runInChild([] {
        const std::string text = debugLogOf([] {
            const std::string subject(4000, 'x');
            TALRIX_TRACE(TALRIX_DBG_ERROR, "Subject: %s\n", subject.c_str());
            TALRIX_TRACE(TALRIX_DBG_ERROR, "Issuer: CN=next\n");
        });
        const size_t issuer = text.find("Issuer: CN=next\n");
        const size_t lineStart = text.rfind('\n', issuer);
        // If the cut had swallowed the line end, the last line break before the issuer would lie
        // ahead of the long subject, and the first x after it would come before the issuer. With
        // the line end kept, the first x is the one in next.
        return issuer != std::string::npos && text.find('x', lineStart) > issuer ? 0 : 2;
    });
    EXPECT_EQ(written, 0);
}

TEST(LibrarySupport, StringsGrowInStepsThenInPowersOfTwo)
{
    struct Case {
        uint32_t length;
        bool exact;
        uint32_t capacity;
    };
    // The end zero counts, and a block that would be exactly full moves on to the next size. 14
    // characters need 15 bytes and get 16, so the capacity is 15; 15 need 16 and get 32; 47 need
    // 48 and get 64. An exact request gets no spare room.
    const Case cases[] = {{14, false, 15}, {15, false, 31}, {100, false, 127}, {100, true, 100}, {47, false, 63}};
    for (const Case &c : cases) {
        String s;
        s.Resize(c.length, c.exact);
        EXPECT_EQ(s.Capacity(), c.capacity) << c.length << (c.exact ? " exact" : "");
        EXPECT_EQ(s.Text()[c.length], '\0');
    }
    String s(std::string(14, 'x').c_str());
    s.Resize(0, false);
    EXPECT_EQ(s.Capacity(), 0u) << "cutting to 0 frees the block";
    EXPECT_STREQ(s.Text(), "");
}

TEST(LibrarySupport, StringViewsCopyOnFirstWrite)
{
    const char literal[] = "Content-Length";
    String view = String::View(literal);
    EXPECT_EQ(view.Text(), literal);
    // Capacity 0 marks a string that owns no block. Appending has to copy the text first, so the
    // literal stays unchanged.
    EXPECT_EQ(view.Capacity(), 0u);
    EXPECT_TRUE(view.EqualsNoCase("content-length"));
    EXPECT_FALSE(view.EqualsNoCase("content"));
    view.Append(": 12");
    EXPECT_NE(view.Text(), literal);
    EXPECT_STREQ(view.Text(), "Content-Length: 12");
    EXPECT_STREQ(literal, "Content-Length");

    String s("  a/b/c \t");
    EXPECT_EQ(s.FindFirstOf("/"), 3u);
    EXPECT_EQ(s.FindLastOf("/"), 5u);
    EXPECT_EQ(s.Find("b/"), 4u);
    EXPECT_EQ(s.Find("zz"), String::npos);
    s.Trim();
    EXPECT_STREQ(s.Text(), "a/b/c");
    s.Erase(1, 100);
    EXPECT_STREQ(s.Text(), "a");
    // The second append sees the text already doubled by the first, so one letter becomes two and
    // then four. The source may move when the block grows, which must not harm the copy.
    s.Append(s).Append(s);
    EXPECT_STREQ(s.Text(), "aaaa") << "appending itself";
    EXPECT_STREQ(String(s, 1, 100).Text(), "aaa");
    s.Format("%s-%d", "n", 70000);
    EXPECT_STREQ(s.Text(), "n-70000");
    s.AppendFormat("%0100d", 7);
    // Format replaced the text with 7 characters, and the padded number adds 100.
    EXPECT_EQ(s.Length(), 107u);
    EXPECT_TRUE((String("ab") + String("cd")).Equals("abcd"));
}

TEST(LibrarySupport, WideStringsOwnATerminatedBlock)
{
    WString s;
    EXPECT_EQ(s.Length(), 0u);
    EXPECT_EQ(s.Capacity(), 0u);
    EXPECT_EQ(s.Text()[0], L'\0');

    const wchar_t text[] = L"w\u00e9ide \U0001F600";
    s.Assign(text, 4);
    EXPECT_EQ(std::wstring(s.Text()), L"w\u00e9id");
    EXPECT_EQ(s.Capacity(), 7u);
    s.Resize(100, true);
    EXPECT_EQ(s.Capacity(), 100u);
    EXPECT_EQ(std::wstring(s.Text(), 4), L"w\u00e9id") << "growing keeps the text";
    EXPECT_EQ(s.Text()[100], L'\0');
    // The source lies inside the block being overwritten, so the two ranges overlap.
    s.Assign(s.Text() + 1, 2);
    EXPECT_EQ(std::wstring(s.Text()), L"\u00e9i") << "from its own block";

    for (const auto &[source, length] : {std::pair<const wchar_t *, size_t>{nullptr, 3}, {L"", 0}, {text, 0}}) {
        // Gives the string a block first, so that the next assignment has something to release. A
        // null source counts as empty even with a length of 3.
        s.Assign(text, 7);
        s.Assign(source, length);
        EXPECT_EQ(s.Length(), 0u);
        EXPECT_EQ(s.Capacity(), 0u);
        EXPECT_EQ(s.Text()[0], L'\0');
    }
}

// Blocks are counted in bytes: 4n + 4 for n characters, then the steps of 16, 32, 48 and 64
// bytes, then powers of two; the capacity is what fits before the last character of the block.
TEST(LibrarySupport, WideStringsGrowByTheirBlockBytes)
{
    struct Case {
        uint32_t length;
        bool exact;
        // As with narrow strings, an exactly full block goes to the next step: 2 characters need
        // 12 bytes and get 16, capacity 3, while 3 need 16 and get 32, capacity 7. 15 need 64 and
        // go on to 128, capacity 31.
        uint32_t capacity;
    } cases[] = {{1, false, 3},  {2, false, 3},   {3, false, 7},   {6, false, 7},    {7, false, 11},
                 {10, false, 11}, {11, false, 15}, {14, false, 15}, {15, false, 31}, {15, true, 15},
                 {100, true, 100}, {100, false, 127}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        WString s;
        s.Resize(c.length, c.exact);
        EXPECT_EQ(s.Length(), c.length);
        EXPECT_EQ(s.Capacity(), c.capacity);
        EXPECT_EQ(s.Text()[c.length], L'\0');
        EXPECT_EQ(s.Text()[s.Capacity()], L'\0');
    }
    // A block of 2 GiB or more would have no power of two in 32 bits above it.
    WString huge;
    // This length needs exactly 2 GiB with its end character. The call must throw before it
    // changes the string.
    EXPECT_THROW(huge.Resize((1u << 29) - 1, false), std::bad_alloc);
    EXPECT_EQ(huge.Capacity(), 0u);
}

TEST(LibrarySupport, BuffersGrowAndMoveTheirTail)
{
    Buffer b;
    b.Assign("hello", 5);
    EXPECT_EQ(b.Capacity(), 16u);
    // The text becomes ">> hello", then ">> hello!", and erasing one byte at 3 takes out the h.
    b.Insert(0, ">> ", 3);
    b.Append("!", 1);
    b.Erase(3, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b.Data()), b.Length()), ">> ello!");
    b.Assign(b.Data() + 3, 4); // from inside itself
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b.Data()), b.Length()), "ello");
    b.Reserve(100, false);
    EXPECT_EQ(b.Capacity(), 128u);
    b.ShrinkToFit();
    EXPECT_EQ(b.Capacity(), 4u);
    // A null block with a nonzero length is treated as a failed allocation.
    EXPECT_THROW(b.Adopt(nullptr, 4), std::bad_alloc);
}

TEST(LibrarySupport, KeyValueLinesAndWholeFiles)
{
    char line[] = "  user = two words  ";
    String key, value;
    ASSERT_TRUE(SplitKeyValue(line, key, value, '='));
    EXPECT_STREQ(key.Text(), "user");
    EXPECT_STREQ(value.Text(), "two words");
    char noSeparator[] = "user two";
    EXPECT_FALSE(SplitKeyValue(noSeparator, key, value, '='));
    char blank[] = "   ";
    EXPECT_FALSE(SplitKeyValue(blank, key, value, '='));

    Buffer file;
    ASSERT_TRUE(ReadWholeFile(file, TAMSEL_FIXTURES "/ec-key.pem"));
    EXPECT_GT(file.Length(), 0u);
    // Two zero bytes follow the contents without counting in the length, so the data can be used
    // as a terminated text. A failed read empties the buffer, so the earlier file's contents
    // cannot be mistaken for the new one's.
    EXPECT_EQ(file.Data()[file.Length()], 0);
    EXPECT_EQ(file.Data()[file.Length() + 1], 0);
    EXPECT_FALSE(ReadWholeFile(file, "/nonexistent"));
    EXPECT_EQ(file.Length(), 0u);
}

} // namespace
