/*
 * Checks the layout of hex dump lines, first as returned strings and then as records in the debug
 * log. A line has a prefix with the offset, sixteen byte columns and the same bytes as text, with
 * blanks filling a short last line so that the columns stay aligned.
 */
#include "debuglog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using namespace talrix;

namespace {

const std::string kEmptyColumns(3, ' ');

// Copies by length, so a null inside a line would show instead of ending the comparison early.
std::vector<std::string> lines(const StringArray &array)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < array.Count(); ++i)
        out.emplace_back(array[i].Text(), array[i].Length());
    return out;
}

TEST(HexDump, LinesShowOffsetBytesAndText)
{
    const std::string sixteen = "0123456789abcdef";
    std::string seventeen(17, '\0');
    for (size_t i = 0; i < seventeen.size(); ++i)
        seventeen[i] = char(i);
    struct Case {
        std::string bytes;
        unsigned long long first;
        const char *prefix;
        std::vector<std::string> lines;
    };
    // Each missing byte costs three blanks in the hex part and one in the text: three bytes leave
    // 13 * 3 and 13. Offsets grow by 16 from the first, so 0xfff8 is followed by 0x10008.
    const Case cases[] = {
        {"AB\x01", 0, nullptr,
         {"0000:  41 42 01" + std::string(13 * 3, ' ') + "  AB." + std::string(13, ' ')}},
        {sixteen, 0, nullptr,
         {"0000:  30 31 32 33 34 35 36 37-38 39 61 62 63 64 65 66  0123456789abcdef"}},
        {seventeen, 0xfff8, "@%06llx|",
         {"@00fff8| 00 01 02 03 04 05 06 07-08 09 0A 0B 0C 0D 0E 0F  ................",
          "@010008| 10" + std::string(15 * 3, ' ') + "  ." + std::string(15, ' ')}},
        // A prefix is cut at 31 characters.
        {"z", 0x1, "%040llu>",
         {std::string(31, '0') + " 7A" + std::string(15 * 3, ' ') + "  z" + std::string(15, ' ')}},
        {"", 0, nullptr, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(lines(HexDumpLines(c.bytes.data(), c.bytes.size(), c.first, c.prefix)), c.lines)
            << c.bytes;
    // A null pointer gives no lines even with a length of 8.
    EXPECT_TRUE(lines(HexDumpLines(nullptr, 8)).empty());
}

TEST(HexDump, DebugDumpWritesOneRecordPerLine)
{
    char path[] = "/tmp/hexdumplogXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    EnableDebugLog(nullptr, path, "Dump");
    DebugHexDump("0123456789abcdefXY", 18);
    ResetDebugLog();
    FILE *file = std::fopen(path, "r");
    ASSERT_TRUE(file);
    std::vector<std::string> records;
    char line[256];
    // Other lines of the log are passed over, and the first word of each match is dropped.
    while (std::fgets(line, sizeof line, file))
        if (std::strstr(line, "0000: ") || std::strstr(line, "0010: "))
            records.push_back(std::strchr(line, ' ') + 1);
    std::fclose(file);
    unlink(path);
    // 18 bytes make one full line and a second with the last two, X and Y, as 58 59.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0].find("0000:  30 31"), std::string::npos) << records[0];
    EXPECT_NE(records[1].find("0010:  58 59"), std::string::npos) << records[1];
}

} // namespace
