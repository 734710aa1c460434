/*
 * Runs Ostrel's file download and status queries against a simulated controller and checks both
 * what the calls return and what requests reached the controller. A test puts a file, a setting or
 * a fault into the shared simulator s_sim, calls an Ostrel function, then reads back the target
 * file, the outputs or the request log. Requests are counted from m_logStart, so a case that
 * checks its own requests first moves that mark to the end of the log. Simulator settings made for
 * one case stay in force until the next one replaces them.
 */
#include "controllertest.h"

#include "ostrel.h"

#include <QFile>

namespace {

const int kRepository = 0x0129;
const char kTarget[] = "/tmp/downloaded.bin";

class Repository : public ControllerTest
{
protected:
    // An assertion that fails in here returns from this helper alone, and the calling test runs on
    // with whatever the simulator offered before.
    void offer(const QString &name, const QByteArray &content)
    {
        QString path = QStringLiteral("/tmp/repo-") + name;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        // QFile buffers its writes, so the file is closed before the simulator is told of the
        // path; otherwise it could read a short file.
        file.close();
        ASSERT_TRUE(s_sim->set("repository", QJsonObject{{name, QJsonObject{{"file", path}}}}));
    }
    // The marker text keeps a target that does not exist apart from one that exists but is empty.
    static QByteArray downloaded()
    {
        QFile file(kTarget);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
    }
    QList<uint32_t> requestedOffsets() const
    {
        // The offset is the 32-bit word at byte 16 of a request. The list keeps the order of
        // sending, so repeats and gaps show up in a comparison.
        QList<uint32_t> offsets;
        for (const QByteArray &r : requestsOf(kRepository))
            offsets << u32(r, 16);
        return offsets;
    }
    // True when the last request was the transfer reset: offset 0 and an empty name.
    bool endedWithReset() const
    {
        // A request for a first chunk has offset 0 as well. What tells the reset apart is the zero
        // at byte 24, where the name starts. The emptiness test comes first because last() needs
        // an element.
        QList<QByteArray> requests = requestsOf(kRepository);
        return !requests.isEmpty() && u32(requests.last(), 16) == 0 && requests.last().at(24) == char(0);
    }
};

TEST_F(Repository, FilesArriveByteIdentical)
{
    // A chunk holds 2048 bytes and a shorter one ends the transfer. 2047 bytes need one request,
    // while 2048 need a second one at offset 2048 to learn that nothing follows. 5000 bytes arrive
    // as 2048 + 2048 + 904, so the third request is the last. No list ends in another 0: a good
    // transfer sends no reset.
    struct Case {
        int size;
        QList<uint32_t> offsets;
    } cases[] = {{1, {0}}, {2047, {0}}, {2048, {0, 2048}}, {6144, {0, 2048, 4096, 6144}}, {5000, {0, 2048, 4096}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        QByteArray content(c.size, 0);
        // The period of 253 does not divide 2048, so chunks start differently: the second one
        // begins with 2048 % 253 = 24. A swapped or repeated chunk would therefore break the
        // comparison.
        for (int i = 0; i < c.size; ++i)
            content[i] = char(i % 253);
        offer("component.bin", content);
        m_logStart = s_sim->requests().size();
        ASSERT_EQ(Ostrel::GetFileFromRepo(s_holder, "component.bin", kTarget), 0);
        EXPECT_EQ(downloaded(), content);
        EXPECT_EQ(requestedOffsets(), c.offsets);
    }
    // Written in batches beside the exchanges: several batches arrive whole and in order.
    QByteArray large(700 * 1024 + 5, 0);
    // The size is 350 full chunks and 5 bytes. Adding the chunk number shifts the pattern further:
    // chunk 1 starts with (1 + 2048) % 251 = 41, where chunk 0 starts with 0.
    for (int i = 0; i < large.size(); ++i)
        large[i] = char((i / 2048 + i) % 251);
    offer("component.bin", large);
    ASSERT_EQ(Ostrel::GetFileFromRepo(s_holder, "component.bin", kTarget), 0);
    EXPECT_EQ(downloaded(), large);
}

TEST_F(Repository, FailuresSendTheResetRequest)
{
    // 3000 bytes take two requests, at 0 and 2048. Skipping one lets the first chunk through, so
    // the fault strikes in the middle of a transfer.
    offer("component.bin", QByteArray(3000, 'x'));
    struct Case {
        const char *fault;
        int skip;
    } cases[] = {{"long_chunk", 1}, {"error_response", 1}, {"runt", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        m_logStart = s_sim->requests().size();
        ASSERT_TRUE(s_sim->fault(c.fault, {{"cmd", kRepository}, {"skip", c.skip}}));
        EXPECT_EQ(Ostrel::GetFileFromRepo(s_holder, "component.bin", kTarget), 1);
        EXPECT_TRUE(endedWithReset());
        // Clears what may be left of this fault so that it cannot strike in the next case.
        s_sim->clearFaults();
    }
    // A chunk whose length promises more than its answer carries.
    QFile::remove(kTarget);
    m_logStart = s_sim->requests().size();
    // The answer is cut after 140 bytes, which leaves 100 beyond the first 40, on the very first
    // chunk.
    ASSERT_TRUE(s_sim->fault("cut", {{"cmd", kRepository}, {"length", 40 + 100}}));
    EXPECT_EQ(Ostrel::GetFileFromRepo(s_holder, "component.bin", kTarget), 1);
    // The target was removed beforehand, so the marker proves that the failed call left no file
    // behind.
    EXPECT_EQ(downloaded(), QByteArray("<none>")) << "no byte the controller never sent";
    EXPECT_TRUE(endedWithReset());

    m_logStart = s_sim->requests().size();
    EXPECT_EQ(Ostrel::GetFileFromRepo(s_holder, "missing.bin", kTarget), 1);
    // The first 0 is the request for the missing file, the second is the reset.
    EXPECT_EQ(requestedOffsets(), (QList<uint32_t>{0, 0}));
    EXPECT_TRUE(endedWithReset());
}

TEST_F(Repository, AnEmptyFileIsAskedForAFewTimesThenFails)
{
    offer("empty.bin", QByteArray());
    EXPECT_EQ(Ostrel::GetFileFromRepo(s_holder, "empty.bin", kTarget), 1);
    // The last of the six is the reset, which leaves five attempts at offset 0 before the call
    // gives up.
    EXPECT_EQ(requestedOffsets(), (QList<uint32_t>{0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(endedWithReset());
}

TEST_F(Repository, NamesThatAreNotPlainFileNamesAreRefused)
{
    // Covers separators, both dot names, the empty name and a control character. An empty name
    // would also look like the reset request.
    for (const char *name : {"../etc/passwd", "sub/file.bin", "..", ".", "", "bad\nname"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Ostrel::GetFileFromRepo(s_holder, name, kTarget), 1);
    }
    EXPECT_EQ(Ostrel::GetFileFromRepo(s_holder, nullptr, kTarget), 1);
    // Refusal comes before any traffic: not even a reset is sent, unlike the other failures.
    EXPECT_TRUE(requestsOf(kRepository).isEmpty());
}

TEST_F(Repository, AnUnwritableTargetFails)
{
    // A file that cannot be opened, one whose only write fails at its close, and one whose writes
    // fail halfway through the download.
    struct Case {
        const char *target;
        int size;
    } cases[] = {{"/tmp/no-such-dir/file", 10}, {"/dev/full", 10}, {"/dev/full", 1024 * 1024}};
    // On Linux /dev/full opens normally and fails writes for lack of space. Ten bytes can wait in
    // a buffer until the close, a megabyte cannot.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + std::to_string(c.size));
        offer("component.bin", QByteArray(c.size, 'x'));
        m_logStart = s_sim->requests().size();
        EXPECT_EQ(Ostrel::GetFileFromRepo(s_holder, "component.bin", c.target), 1);
        // This needs at least one request in the log, so the reset is sent even when the target
        // could not be opened.
        EXPECT_TRUE(endedWithReset());
    }
}

TEST_F(Repository, WithoutAHolderOnAChannelOfItsOwn)
{
    offer("component.bin", QByteArray("payload"));
    EXPECT_EQ(Ostrel::GetFileFromRepo(nullptr, "component.bin", kTarget), 0);
    EXPECT_EQ(downloaded(), QByteArray("payload"));
}

using Status = ControllerTest;

// Runs before any other version query of this process: the generation is asked for once.
TEST_F(Status, GenerationIsAskedOnceThenRemembered)
{
    ASSERT_TRUE(s_sim->set("generation", 6));
    EXPECT_EQ(Ostrel::GetGeneration(s_holder), 6u);
    ASSERT_TRUE(s_sim->set("generation", 7));
    // The simulator now says 7, but the remembered 6 is returned without a new request. The memory
    // belongs to the process, not to the fixture, which is why the order of tests matters here.
    EXPECT_EQ(Ostrel::GetGeneration(s_holder), 6u);
    EXPECT_EQ(requestsOf(0x0002).size(), 1);
    uint32_t generation = 0;
    // Outputs the caller does not want may be null. This call does ask the controller, and its
    // answer replaces the remembered 6.
    ASSERT_TRUE(Ostrel::GetFirmwareVersion(s_holder, nullptr, nullptr, &generation, nullptr));
    EXPECT_EQ(generation, 7u);
    EXPECT_EQ(Ostrel::GetGeneration(nullptr), 7u) << "each version query renews it";
}

TEST_F(Status, FirmwareVersionInEveryForm)
{
    struct Case {
        int generation;
        const char *firmware;
        QJsonValue buildDate;
        // Generation, major and minor take one byte each from the top, and the lowest byte is 0.
        // Generation 5 with "2.10" gives 05, 02, 0A, 00.
        uint32_t number;
        uint32_t year, month, day;
    } cases[] = {
        {5, "2.10", "07/21/2024", 0x05020A00, 2024, 7, 21},
        {6, "255.4", QJsonValue::Null, 0x06FF0400, 0, 0, 0},
        {2, "1.40", "01/31/2053", 0x02012800, 2053, 1, 31},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.firmware);
        ASSERT_TRUE(s_sim->set("generation", c.generation));
        ASSERT_TRUE(s_sim->set("firmware", c.firmware));
        ASSERT_TRUE(s_sim->set("build_date", c.buildDate));
        EXPECT_EQ(Ostrel::GetFirmwareVersionNumber(s_holder), c.number);
        uint8_t major = 0, minor = 0;
        // buildWord starts at 1 so that the case without a build date passes only if the call
        // really writes a 0.
        uint32_t generation = 0, buildWord = 1;
        ASSERT_TRUE(Ostrel::GetFirmwareVersion(s_holder, &major, &minor, &generation, &buildWord));
        EXPECT_EQ(uint32_t(generation << 24 | major << 16 | minor << 8), c.number);
        EXPECT_EQ(buildWord != 0, c.year != 0);
        Ostrel::FirmwareVersion version = {};
        ASSERT_TRUE(Ostrel::GetFirmwareVersion(nullptr, version));
        EXPECT_EQ(version.generation << 24 | version.major << 16 | version.minor << 8, c.number);
        EXPECT_EQ(version.year, c.year);
        EXPECT_EQ(version.month, c.month);
        EXPECT_EQ(version.day, c.day);
    }
    // Three errors, one for each of the three version queries below.
    ASSERT_TRUE(s_sim->fault("error_response", {{"cmd", 2}, {"count", 3}}));
    uint8_t major = 9;
    EXPECT_FALSE(Ostrel::GetFirmwareVersion(s_holder, &major, nullptr, nullptr, nullptr));
    EXPECT_EQ(major, 9) << "outputs stay as they were";
    Ostrel::FirmwareVersion version = {};
    EXPECT_FALSE(Ostrel::GetFirmwareVersion(s_holder, version));
    EXPECT_EQ(Ostrel::GetFirmwareVersionNumber(s_holder), 0u);
}

TEST_F(Status, PassStringIsTheFlashInformationText)
{
    ASSERT_TRUE(s_sim->set("pass_string", "PASS 0x1f flash ok"));
    talrix::String text("stale");
    Ostrel::GetPassString(text, s_holder);
    EXPECT_STREQ(text.Text(), "PASS 0x1f flash ok");
    const QList<QByteArray> requests = requestsOf(0x0050);
    ASSERT_EQ(requests.size(), 1);
    // The sub-operation at byte 8 is the last word of the 12 bytes.
    EXPECT_EQ(requests[0].size(), 12);
    EXPECT_EQ(u32(requests[0], 8), 4u) << "sub-operation 4";

    const std::string longest(122, 'x');
    ASSERT_TRUE(s_sim->set("pass_string", longest.c_str()));
    Ostrel::GetPassString(text, nullptr);
    EXPECT_EQ(std::string(text.Text()), longest);

    // On failure the text is emptied, so the 122 characters of the previous call must not survive.
    ASSERT_TRUE(s_sim->fault("error_response", {{"cmd", 0x0050}}));
    Ostrel::GetPassString(text, s_holder);
    EXPECT_STREQ(text.Text(), "");
}

TEST_F(Status, VersionStringAndSecurityState)
{
    struct Case {
        int generation;
        const char *firmware;
        QJsonValue buildDate;
        int securityState;
        // The minor number is padded to two digits, so "1.4" becomes 1.04. Without a build date
        // the parentheses are left out too.
        const char *version;
        // Generations 5 and 6 report the state the simulator holds. For 2 and 3 the result is 3,
        // although the simulator is set to 5 and 6.
        uint32_t state;
    } cases[] = {
        {5, "2.10", "07/21/2024", 4, "Ostrel 5 version 2.10 (07/21/2024)", 4},
        {5, "2.10", QJsonValue::Null, 3, "Ostrel 5 version 2.10", 3},
        {6, "1.4", "12/01/1990", 5, "Ostrel 6 version 1.04 (12/01/1990)", 5},
        {2, "2.30", "01/31/2053", 5, "Ostrel 2 version 2.30 (01/31/2053)", 3},
        {3, "2.10", QJsonValue::Null, 6, "Ostrel 3 version 2.10", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        ASSERT_TRUE(s_sim->set("generation", c.generation));
        ASSERT_TRUE(s_sim->set("firmware", c.firmware));
        ASSERT_TRUE(s_sim->set("build_date", c.buildDate));
        ASSERT_TRUE(s_sim->set("security_state", c.securityState));
        talrix::String version;
        Ostrel::GetFirmwareVersionString(version, s_holder);
        EXPECT_STREQ(version.Text(), c.version);
        EXPECT_EQ(Ostrel::GetSecurityState(s_holder), c.state);
    }
    talrix::String own;
    // Without a holder the call still reaches the simulator, which keeps the values of the last
    // row.
    Ostrel::GetFirmwareVersionString(own, nullptr);
    EXPECT_STREQ(own.Text(), "Ostrel 3 version 2.10");
}

TEST_F(Status, FailuresGiveEmptyTextAndStateZero)
{
    // One error is for the text and one for the state: GetSecurityState also depends on the
    // version query, command 2.
    ASSERT_TRUE(s_sim->fault("error_response", {{"cmd", 2}, {"count", 2}}));
    talrix::String version("stale");
    Ostrel::GetFirmwareVersionString(version, s_holder);
    EXPECT_STREQ(version.Text(), "");
    EXPECT_EQ(Ostrel::GetSecurityState(s_holder), 0u);
}

} // namespace
