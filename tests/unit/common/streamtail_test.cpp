/*
 * Feeds chunks to a CStreamTail built with limits of 8 and checks the bytes kept from both ends
 * and the total counted up to the first NUL.
 */
#include "streamtail.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct TailCase {
    const char *name;
    std::vector<QByteArray> chunks;
    QByteArray kept;
    qint64 size;
    QByteArray head;
};

TEST(StreamTail, KeepsTheEndAndTheStartOfTheTextBeforeTheFirstNulAndCountsIt)
{
    // The explicit length is needed, as a plain C string would stop at the NUL.
    const QByteArray nulInside("ab\0cd", 5);
    // In the second case 13 bytes arrive. The last 8 are "3456789" and a newline, which is
    // trimmed; the first 8 lose their two leading spaces and leave "012345".
    const TailCase cases[] = {
        {"short text, trimmed", {" a\n", "b \n"}, "a\nb", 6, "a\nb"},
        {"long text: its last bytes, end trimmed", {"  0123", "456789\n"}, "3456789", 13, "012345"},
        {"cut back and grown again", {"aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbbb", "cd"}, "bbbbbbcd", 35, "aaaaaaaa"},
        {"a NUL ends the text", {nulInside, "more"}, "ab", 2, "ab"},
        {"nothing after a NUL counts", {"0123456789", QByteArray("x\0", 2), "yyyyyyyyyyyy"}, "3456789x", 11, "01234567"},
        {"nothing at all", {}, "", 0, ""},
    };
    for (const TailCase &c : cases) {
        CStreamTail tail(8, 8);
        for (const QByteArray &chunk : c.chunks)
            tail.append(chunk);
        EXPECT_EQ(tail.bytes(), c.kept) << c.name;
        EXPECT_EQ(tail.size(), c.size) << c.name;
        EXPECT_EQ(tail.head(), c.head) << c.name;
    }
}

} // namespace
