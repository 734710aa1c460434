#include "wholefile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

using namespace talrix;

namespace {

const long kLimit = 67108864;

std::string writeFile(const char *name, const std::string &content)
{
    const std::string path = std::string("/tmp/") + name;
    FILE *out = std::fopen(path.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), out);
    std::fclose(out);
    return path;
}

std::string sparseFile(const char *name, long size)
{
    const std::string path = writeFile(name, "");
    EXPECT_EQ(truncate(path.c_str(), size), 0);
    return path;
}

TEST(WholeFile, LinesAreCutAtLineEnds)
{
    struct Case {
        std::string content;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"a\nbc\r\n\nd", {"a", "bc", "", "d"}},
        {"last\n", {"last"}},
        {"", {}},
        // Every carriage return cuts, but only a line feed ends the line.
        {"x\ry\nz", {"x", "z"}},
    };
    for (const Case &c : cases) {
        const std::string path = writeFile("lines.txt", c.content);
        LineReader reader;
        ASSERT_TRUE(ReadFileLines(reader, path.c_str()));
        std::vector<std::string> lines;
        while (const char *line = NextLine(reader))
            lines.push_back(line);
        EXPECT_EQ(lines, c.lines) << c.content;
        EXPECT_EQ(NextLine(reader), nullptr);
    }

    struct Refused {
        std::string path;
    };
    const Refused refused[] = {{"/tmp/missing.txt"}, {sparseFile("huge.txt", kLimit + 1)}};
    for (const Refused &r : refused) {
        LineReader reader;
        ASSERT_TRUE(ReadFileLines(reader, writeFile("lines.txt", "old\n").c_str()));
        EXPECT_FALSE(ReadFileLines(reader, r.path.c_str())) << r.path;
        EXPECT_EQ(NextLine(reader), nullptr) << r.path;
    }
    LineReader atLimit;
    EXPECT_TRUE(ReadFileLines(atLimit, sparseFile("limit.txt", kLimit).c_str()));
}

TEST(WholeFile, AppendAddsBytesAndKeepsThemOnFailure)
{
    const std::string first = writeFile("first.txt", "abc");
    const std::string second = writeFile("second.txt", std::string("d\0e", 3));
    struct Case {
        std::string path;
        bool ok;
        std::string content;
    };
    const Case cases[] = {
        {second, true, std::string("abcd\0e", 6)},
        {"/tmp/missing.txt", false, "abc"},
        // "abc" plus exactly the limit would pass it.
        {sparseFile("limit.txt", kLimit), false, "abc"},
    };
    for (const Case &c : cases) {
        Buffer file;
        ASSERT_TRUE(ReadWholeFile(file, first.c_str()));
        EXPECT_EQ(AppendWholeFile(file, c.path.c_str()), c.ok) << c.path;
        ASSERT_EQ(file.Length(), c.content.size()) << c.path;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(file.Data()), file.Length()), c.content);
        if (c.ok) {
            EXPECT_EQ(file.Data()[file.Length()], 0);
            EXPECT_EQ(file.Data()[file.Length() + 1], 0);
        }
    }
}

} // namespace
