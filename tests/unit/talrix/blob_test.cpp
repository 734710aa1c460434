/*
 * Exercises the Ostrel::BLOB calls against the simulated controller and checks both ends: the
 * status and data a call returns, and the raw requests the simulator logged for it. A test moves
 * m_logStart to the current end of the log when it wants to count only the requests that follow.
 * Faults are armed before the call they are meant to disturb. The sequence counter is tested by
 * itself, without a controller.
 */
#include "controllertest.h"

#include "ostrelblob.h"
#include "tolkcommand.h"

#include <QSet>

#include <cstring>
#include <string>

namespace {

using namespace Ostrel::BLOB;

const int kBlob = 0x011C;
const int kList = 0x0108;

// The i / 251 term keeps the bytes from repeating every 256, so a chunk put in the wrong place
// shows up. Byte 0 is 0, byte 256 is 1 (1792 + 1, cut to 8 bits) and byte 3820, the first of a
// second chunk, is 131.
QByteArray pattern(uint32_t length)
{
    QByteArray data(int(length), 0);
    for (uint32_t i = 0; i < length; ++i)
        data[int(i)] = char(i * 7 + i / 251);
    return data;
}

// Makes a copy, so the result does not depend on the buffer's lifetime.
QByteArray bytes(const talrix::Buffer &buffer)
{
    return QByteArray(reinterpret_cast<const char *>(buffer.Data()), int(buffer.Length()));
}

class Blob : public ControllerTest
{
protected:
    // Operation codes of the BLOB requests sent since the test began.
    QList<int> operations() const
    {
        QList<int> codes;
        for (const QByteArray &r : requestsOf(kBlob))
            codes << int(uint8_t(r[8]));
        return codes;
    }
};

// The values 1 to 0xFFFE make a cycle of 65534, and two cycles are 131068 draws, so 140000 draws
// wrap at least twice wherever the counter stands at the start.
TEST(CommandSequence, AcrossTheWrapNeverZeroOrAllOnes)
{
    QSet<int> seen;
    int wraps = 0;
    uint16_t previous = TOLK::COMMAND::NextSequence();
    for (int i = 0; i < 140000; ++i) {
        uint16_t sequence = TOLK::COMMAND::NextSequence();
        ASSERT_NE(sequence, 0);
        ASSERT_NE(sequence, 0xFFFF);
        // A smaller number than the one before can only be a wrap, which must step from 0xFFFE
        // straight to 1.
        if (sequence < previous) {
            ++wraps;
            EXPECT_EQ(previous, 0xFFFE);
            EXPECT_EQ(sequence, 1);
        }
        previous = sequence;
    }
    EXPECT_GE(wraps, 2);
}

TEST_F(Blob, RoundTripsInChunksOfAtMost3820Bytes)
{
    // The lengths sit on both sides of the chunk limit: 3820 fits one chunk, 3821 leaves one byte
    // for a second at offset 3820, and 7641 is two full chunks plus one byte at 7640.
    struct Case {
        uint32_t length;
        QList<uint32_t> offsets;
    } cases[] = {{0, {}}, {1, {0}}, {3820, {0}}, {3821, {0, 3820}}, {7641, {0, 3820, 7640}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        m_logStart = s_sim->requests().size();
        const std::string key = "object" + std::to_string(c.length);
        QByteArray data = pattern(c.length);
        ASSERT_EQ(Create(s_holder, "tmp", key.c_str(), nullptr, nullptr), 0u);
        ASSERT_EQ(Write(s_holder, "tmp", key.c_str(), data.constData(), c.length, nullptr, nullptr), 0u);
        QList<uint32_t> writeOffsets, readOffsets;
        // The log also holds the create request, so only operation 2, the write, is asked for its
        // offset.
        for (const QByteArray &r : requestsOf(kBlob))
            if (r[8] == 2)
                writeOffsets << u32(r, 124);
        EXPECT_EQ(writeOffsets, c.offsets);
        // Moves the start again so that the write requests do not count towards the read.
        m_logStart = s_sim->requests().size();
        talrix::Buffer out;
        ATTRIBUTES attributes;
        ASSERT_EQ(Read(s_holder, "tmp", key.c_str(), out, &attributes, nullptr), 0u);
        EXPECT_EQ(bytes(out), data);
        // The test passes neither text, so both are filled in on its behalf.
        EXPECT_STREQ(attributes.contentType, "application/json");
        EXPECT_STREQ(attributes.creator, "libtalrix");
        for (const QByteArray &r : requestsOf(kBlob))
            if (r[8] == 4)
                readOffsets << u32(r, 60);
        // An empty object costs the information request alone.
        EXPECT_EQ(readOffsets, c.offsets);
        // One information request and one read per chunk: 7641 bytes cost 1 + 3 = 4 requests.
        EXPECT_EQ(requestsOf(kBlob).size(), 1 + c.offsets.size());
    }
    QJsonArray objects = blobs("tmp");
    ASSERT_EQ(objects.size(), 5);
    // The fifth object is the longest one; its content is compared as the controller holds it,
    // independently of Read().
    EXPECT_EQ(objects[4].toObject().value("data").toString().toLatin1(), pattern(7641).toHex());
}

TEST_F(Blob, EtagsInfoFinalizeAndDelete)
{
    ASSERT_EQ(Create(s_holder, "tmp", "tagged", nullptr, nullptr), 0u);
    ASSERT_EQ(Write(s_holder, "tmp", "tagged", "abc", 3, nullptr, "etag-1"), 0u);
    ATTRIBUTES attributes;
    uint32_t length = 0;
    ASSERT_EQ(GetInfo(s_holder, "tmp", "tagged", &attributes, &length), 0u);
    EXPECT_EQ(length, 3u);
    EXPECT_STREQ(attributes.etag, "etag-1");
    // A stale If-Match is the controller's refusal 212.
    EXPECT_EQ(Write(s_holder, "tmp", "tagged", "d", 1, "etag-0", nullptr), 12u);
    // Creating a key that exists, with "*" as the condition, gives the same status as the stale
    // tag.
    EXPECT_EQ(Create(s_holder, "tmp", "tagged", nullptr, "*"), 12u);
    EXPECT_EQ(Finalize(s_holder, "tmp", "tagged", "etag-1"), 0u);
    EXPECT_TRUE(blobs("tmp")[0].toObject().value("finalized").toBool());
    EXPECT_EQ(Delete(s_holder, "tmp", "tagged", nullptr), 0u);
    // Leaving out the attributes is allowed as long as the length is asked for; the deleted key
    // now gives status 4.
    EXPECT_EQ(GetInfo(s_holder, "tmp", "tagged", nullptr, &length), 4u);
}

TEST_F(Blob, RefusedArgumentsSendNothing)
{
    talrix::Buffer out;
    std::vector<talrix::String> names;
    EXPECT_EQ(Create(nullptr, "tmp", "k", nullptr, nullptr), 2u);
    EXPECT_EQ(Create(s_holder, "", "k", nullptr, nullptr), 2u);
    EXPECT_EQ(Delete(s_holder, "tmp", "", nullptr), 2u);
    // With both outputs null there is nothing to return, so the call is refused; one of them may
    // be null.
    EXPECT_EQ(GetInfo(s_holder, "tmp", "k", nullptr, nullptr), 2u);
    EXPECT_EQ(Write(s_holder, "tmp", "k", nullptr, 1, nullptr, nullptr), 2u);
    EXPECT_EQ(Read(s_holder, nullptr, "k", out, nullptr, nullptr), 2u);
    EXPECT_EQ(List(s_holder, "", names), 2u);
    EXPECT_EQ(Redfish(s_holder, "x", 0, out), 2u);
    // The statuses alone would not show this: the refusals must come before anything reaches the
    // controller.
    EXPECT_TRUE(requestsOf(kBlob).isEmpty());
}

// A key cut to 31 characters would become sameStart, and the write would land in another object.
// The final check of that object's data shows that it did not.
TEST_F(Blob, KeysOfMoreThan31CharactersAreRefusedNotCut)
{
    const char *longKey = "FWU_DRAMLODETAILLOG_CHUNK_0123456"; // 33 characters
    const char *sameStart = "FWU_DRAMLODETAILLOG_CHUNK_01234";  // its first 31
    ASSERT_EQ(Create(s_holder, "tmp", sameStart, nullptr, nullptr), 0u);
    EXPECT_EQ(Create(s_holder, "tmp", longKey, nullptr, nullptr), 2u);
    EXPECT_EQ(Write(s_holder, "tmp", longKey, "x", 1, nullptr, nullptr), 2u);
    EXPECT_EQ(Create(s_holder, "namespace-of-16c", "k", nullptr, nullptr), 2u);
    QJsonArray objects = blobs("tmp");
    ASSERT_EQ(objects.size(), 1);
    EXPECT_EQ(objects[0].toObject().value("data").toString(), "");
}

// In these cases a code above 200 loses the 200 (204 becomes 4, 217 becomes 17), 57 passes through
// unchanged, and 100 and 101 become 1 and 6.
TEST_F(Blob, ControllerStatusesAreMapped)
{
    struct Case {
        int code;
        uint32_t status;
    } cases[] = {{100, 1}, {101, 6}, {204, 4}, {57, 57}, {217, 17}};
    uint32_t length;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        ASSERT_TRUE(s_sim->fault("command_status", {{"cmd", kBlob}, {"code", c.code}}));
        EXPECT_EQ(GetInfo(s_holder, "tmp", "k", nullptr, &length), c.status);
    }
    // An error response is not repeated.
    m_logStart = s_sim->requests().size();
    // Unlike a dropped connection, an error response is a complete answer, so exactly one request
    // may appear in the log.
    ASSERT_TRUE(s_sim->fault("error_response", {{"cmd", kBlob}}));
    EXPECT_EQ(GetInfo(s_holder, "tmp", "k", nullptr, &length), 0xFFFFu);
    EXPECT_EQ(requestsOf(kBlob).size(), 1);
}

TEST_F(Blob, AFailedExchangeIsRepeatedOnceAfterAReset)
{
    ASSERT_EQ(Create(s_holder, "tmp", "k", nullptr, nullptr), 0u);
    m_logStart = s_sim->requests().size();
    ASSERT_TRUE(s_sim->fault("drop_connection", {{"cmd", kBlob}}));
    // Starts at 1 so that the 0 expected below proves the repeated exchange filled it in.
    uint32_t length = 1;
    EXPECT_EQ(GetInfo(s_holder, "tmp", "k", nullptr, &length), 0u);
    EXPECT_EQ(length, 0u);
    QList<QByteArray> requests = requestsOf(kBlob);
    ASSERT_EQ(requests.size(), 2);
    // Bytes 2 and 3 hold the sequence number.
    EXPECT_NE(requests[0].mid(2, 2), requests[1].mid(2, 2)) << "the repeat has a sequence of its own";
    EXPECT_EQ(s_holder->lastStatus, 0u);
}

TEST_F(Blob, ReadRefusesChunkCountsThatWouldLoopOrOverrun)
{
    ASSERT_EQ(Create(s_holder, "tmp", "k", nullptr, nullptr), 0u);
    // The object needs content, since an empty one is read without any data request. The fault
    // skips one request, the information request, and so hits the data request after it.
    ASSERT_EQ(Write(s_holder, "tmp", "k", "abc", 3, nullptr, nullptr), 0u);
    // The fault answers the read with zeros after its status: a count of 0.
    ASSERT_TRUE(s_sim->fault("command_status", {{"cmd", kBlob}, {"code", 0}, {"skip", 1}}));
    talrix::Buffer out;
    EXPECT_EQ(Read(s_holder, "tmp", "k", out, nullptr, nullptr), 0xFFFFu);
}

// An answer whose fields promise more bytes than it carries fails instead of reading past it.
TEST_F(Blob, AnswersShorterThanTheirFieldsFail)
{
    ASSERT_EQ(Create(s_holder, "tmp", "k", nullptr, nullptr), 0u);
    ASSERT_EQ(Write(s_holder, "tmp", "k", "abc", 3, nullptr, nullptr), 0u);
    // The skip field lets that many matching requests pass before the cut: Read needs 1, because
    // its information request comes first. The length field is the size the answer is cut to.
    struct Case {
        const char *operation;
        int command;
        int skip;
        int length;
    } cases[] = {
        {"GetInfo", kBlob, 0, 16 + 100}, // attributes cut short
        {"Read", kBlob, 1, 16 + 2},      // a count of 3 with 2 data bytes
        {"List", kList, 0, 40},          // no room for the count and the names
        {"List", kList, 0, 12},          // the fuzzer's: status 0 and nothing after it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.operation);
        ASSERT_TRUE(s_sim->fault("cut", {{"cmd", c.command}, {"skip", c.skip}, {"length", c.length}}));
        talrix::Buffer out;
        ATTRIBUTES attributes;
        uint32_t length = 0;
        std::vector<talrix::String> names;
        // Any operation other than the first two names falls through to List.
        uint32_t status = std::string(c.operation) == "GetInfo" ? GetInfo(s_holder, "tmp", "k", &attributes, &length)
                          : std::string(c.operation) == "Read"  ? Read(s_holder, "tmp", "k", out, nullptr, nullptr)
                                                                : List(s_holder, "tmp", names);
        EXPECT_EQ(status, 0xFFFFu);
        // A fault that is still armed would disturb the next case.
        ASSERT_TRUE(s_sim->clearFaults());
    }
}

TEST_F(Blob, ListsInBatchesAndWaitsOnceWhenBusy)
{
    for (const char *key : {"x", "y"})
        ASSERT_EQ(Create(s_holder, "longnamespa", key, nullptr, nullptr), 0u);
    // The first namespace is the 11-character beginning of this one. Listing the long name
    // therefore finds "x" and "y" but not "z", which is stored under the full name.
    ASSERT_EQ(Create(s_holder, "longnamespace", "z", nullptr, nullptr), 0u);
    std::vector<talrix::String> names;
    // The namespace goes out cut to 11 characters.
    ASSERT_EQ(List(s_holder, "longnamespace", names), 0u);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_STREQ(names[1].Text(), "y");

    // Three names in batches of two need a second request.
    ASSERT_TRUE(s_sim->set("blob_list_batch", 2));
    for (const char *key : {"a", "b", "c"})
        ASSERT_EQ(Create(s_holder, "tmp", key, nullptr, nullptr), 0u);
    m_logStart = s_sim->requests().size();
    ASSERT_TRUE(s_sim->fault("command_status", {{"cmd", kList}, {"code", 101}}));
    ASSERT_EQ(List(s_holder, "tmp", names), 0u);
    // The vector still held the two names of the first listing, so List() replaces its content
    // instead of adding to it.
    ASSERT_EQ(names.size(), 3u);
    EXPECT_STREQ(names[0].Text(), "a");
    EXPECT_STREQ(names[2].Text(), "c");
    QList<uint32_t> counts;
    for (const QByteArray &r : requestsOf(kList))
        counts << u32(r, 32);
    // The first request is answered busy and repeated from 0; its two names then make the next
    // request start at 2.
    EXPECT_EQ(counts, (QList<uint32_t>{0, 0, 2}));
}

} // namespace
