/*
 * Drives the recorder's client library against a simulated controller and checks both sides: what
 * a call returns, and which requests and events the simulator noted. SetUp remembers how many
 * events existed before and opens the library, so a test looks only at its own part of the shared
 * lists. Most tests log through a feeder, which needs a class number first and then gives the
 * handle for the calls that follow. Arguments the library refuses itself give -1 and must send
 * nothing, while several results of the recorder come back as they are.
 */
#include "controllertest.h"

#include "glarune.h"

#include <QFile>
#include <QJsonDocument>

namespace {

// The bytes run from seed through 97 values and start over, so a shifted or repeated chunk shows
// up: offset 512 holds seed + 27, because 512 - 5 * 97 = 27, and not seed again.
QByteArray filled(int size, char seed)
{
    QByteArray data(size, 0);
    for (int i = 0; i < size; ++i)
        data[i] = char(seed + i % 97);
    return data;
}

class Glarune : public ControllerTest
{
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        // Taken before the library is opened, so that newEvents leaves out what earlier tests
        // caused; the simulator's event list is shared between them.
        m_eventStart = SimController::events().size();
        // Success is 1 here, while most other calls of the library give 0.
        ASSERT_EQ(InitGlaruneLibrary(), 1);
    }
    // Gives back the one init of SetUp. A test that closes the library itself has to open it again
    // before it ends.
    void TearDown() override { TerminateGlaruneLibrary(); }
    QList<QJsonObject> newEvents() const { return SimController::events().mid(m_eventStart); }
    // Adds two events, the class and the registration, which tests that index newEvents must
    // count. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    int feeder()
    {
        // Not the audit log's feeder: the recorder takes any content from it.
        int classNumber = AllocateGlaruneClass("Probe");
        EXPECT_GE(classNumber, 1);
        int handle = 0;
        EXPECT_EQ(RegisterGlaruneFeeder("Probe", classNumber, 0x02000000, 976, &handle), 0);
        EXPECT_NE(handle, 0);
        return handle;
    }
    int m_eventStart = 0;
};

TEST_F(Glarune, DescriptorsAndRecordsArriveByteExact)
{
    int handle = feeder();
    // Descriptors are 96 bytes each, so this is one code descriptor and the next array is two
    // field descriptors.
    QByteArray code = filled(96, 'c');
    QByteArray fields = filled(192, 'f');
    QByteArray record = filled(976, 'r');
    ASSERT_EQ(DescribeGlaruneCode(handle, code.size(), code.constData()), 0);
    ASSERT_EQ(DescribeGlaruneField(handle, fields.size(), fields.constData()), 0);
    // The code stays with the feeder: the record logged next carries 7 without being given it.
    ASSERT_EQ(SetGlaruneFeederCode(handle, 7), 0);
    ASSERT_EQ(LogGlaruneData(handle, record.constData(), record.size()), 0);
    ASSERT_EQ(LogGlaruneText(handle, "abc"), 0);
    ASSERT_EQ(LogGlaruneDataInstanceField(handle, 3, 4, "xy", 2), 0);
    ASSERT_EQ(UnregisterGlaruneFeeder(handle), 0);

    QList<QJsonObject> events = newEvents();
    // Two events from feeder() and one for each of the seven calls after it.
    ASSERT_EQ(events.size(), 9);
    EXPECT_EQ(events[0].value("op").toString(), "allocate_class");
    EXPECT_EQ(events[1].value("op").toString(), "register");
    EXPECT_EQ(events[1].value("flags").toInt(), 0x02000000);
    EXPECT_EQ(events[1].value("record_size").toInt(), 976);
    EXPECT_EQ(events[2].value("kind").toString(), "code");
    EXPECT_EQ(events[2].value("data").toString().toLatin1(), code.toHex());
    EXPECT_EQ(events[3].value("kind").toString(), "field");
    EXPECT_EQ(events[3].value("data").toString().toLatin1(), fields.toHex());
    EXPECT_EQ(events[4].value("code").toInt(), 7);
    EXPECT_EQ(events[5].value("data").toString().toLatin1(), record.toHex());
    EXPECT_EQ(events[5].value("code").toInt(), 7);
    // Text is logged with its closing null: 61 62 63 for the letters, then 00.
    EXPECT_EQ(events[6].value("data").toString(), "61626300");
    EXPECT_EQ(events[7].value("form").toString(), "instance_field");
    EXPECT_EQ(events[7].value("instance").toInt(), 3);
    EXPECT_EQ(events[7].value("field").toInt(), 4);
    EXPECT_EQ(events[8].value("op").toString(), "unregister");

    // Requests: 1,008 bytes of service 17, numbered one after the other.
    QList<int> sequences;
    // Only requests that came in for service 17 count; the log also holds other traffic, such as
    // replies.
    for (const QJsonObject &p : s_sim->requests().mid(m_logStart))
        if (p.value("dir").toString() == "in" && p.value("service").toInt() == 17) {
            EXPECT_EQ(p.value("size").toInt(), 1008);
            sequences << p.value("seq").toInt();
        }
    ASSERT_EQ(sequences.size(), 9);
    // The number has 16 bits, so 0xFFFF is followed by 0, and the mask keeps the check right
    // across that step.
    for (int i = 1; i < sequences.size(); ++i)
        EXPECT_EQ(sequences[i], (sequences[i - 1] + 1) & 0xFFFF);
}

TEST_F(Glarune, RefusedArgumentsSendNothing)
{
    int handle = 0;
    // One byte more than the largest record of 976, to test the limit from above.
    char data[977] = {};
    // One more than the 245 filter entries that fit.
    uint32_t entries[246] = {};
    // A braced list is evaluated from left to right, so the index in a failure message names the
    // call: case 0 is class 0, case 1 is class 256. The file calls return a wider type and are
    // cast to fit the array.
    const int results[] = {
        RegisterGlaruneFeeder("f", 0, 0, 976, &handle),
        RegisterGlaruneFeeder("f", 256, 0, 976, &handle),
        RegisterGlaruneFeeder("f", 1, 0, 0, &handle),
        RegisterGlaruneFeeder("f", 1, 0x08000000, 976, &handle),
        RegisterGlaruneFeeder(nullptr, 1, 0, 976, &handle),
        RegisterGlaruneFeeder("f", 1, 0, 976, nullptr),
        RegisterGlaruneArrayFeeder("f", 1, 0, 976, 0, &handle),
        AllocateGlaruneClass(nullptr),
        UnregisterGlaruneFeeder(0),
        SetGlaruneFeederCode(1, 256),
        DescribeGlaruneCode(1, 95, data),
        DescribeGlaruneCode(1, 100, data),
        DescribeGlaruneCode(0, 96, data),
        DescribeGlaruneField(1, 96, nullptr),
        DescribeGlaruneClass(1, 1056, data), // eleven descriptors do not fit a request
        SetGlaruneFilter(1, 0, 246, entries),
        SetGlaruneFilter(1, 0, -1, entries),
        SetGlaruneFilter(1, 0, 1, nullptr),
        LogGlaruneData(1, data, 977),
        LogGlaruneData(1, nullptr, 1),
        LogGlaruneData(0, data, 1),
        LogGlaruneDataInstance(1, -1, data, 1),
        LogGlaruneDataInstanceField(1, 0, -1, data, 1),
        LogGlaruneText(1, nullptr),
        OpenGlaruneFile(nullptr, "r"),
        OpenGlaruneFile("f", nullptr),
        int(ReadGlaruneFile(1, data, 0)),
        int(ReadGlaruneFile(0, data, 1)),
        int(WriteGlaruneFile(1, nullptr, 1)),
        int(SeekGlaruneFile(1, 0, 3)),
        int(SeekGlaruneFile(1, 0, -1)),
        DeleteGlaruneFile(nullptr),
        int(GetGlaruneFileSize(nullptr)),
        OpenGlaruneDir(nullptr),
        ReadGlaruneDir(1, nullptr),
        ChangeGlaruneDir(nullptr),
    };
    for (size_t i = 0; i < sizeof results / sizeof *results; ++i)
        EXPECT_EQ(results[i], -1) << "case " << i;
    // Checked over the whole test at once: a single request to the service would mean that some
    // argument was passed on to the recorder.
    for (const QJsonObject &p : s_sim->requests().mid(m_logStart))
        EXPECT_NE(p.value("service").toInt(), 17);
}

// Files in the recorder: written and read back in chunks of at most 512 bytes, sought, sized,
// listed in their directory and deleted.
TEST_F(Glarune, FilesAndDirectories)
{
    // Sets the directory that the plain file names below are resolved in, which the listing of
    // /logs confirms.
    ASSERT_EQ(ChangeGlaruneDir("/logs"), 0);
    const QByteArray content = filled(2000, 'a');
    const int file = OpenGlaruneFile("trace.bin", "w+");
    ASSERT_GT(file, 0);
    // A caller with more than 512 bytes has to loop and move on by the result, as the next write
    // does with its offset of 512.
    EXPECT_EQ(WriteGlaruneFile(file, content.constData(), 2000), 512) << "one chunk a call";
    EXPECT_EQ(WriteGlaruneFile(file, content.constData() + 512, 100), 100);
    EXPECT_EQ(GetGlaruneFileSize("trace.bin"), 612);
    // Mode 2 counts from the end: 512 + 100 = 612 bytes, less 12 is 600.
    EXPECT_EQ(SeekGlaruneFile(file, -12, 2), 600);
    char buffer[600] = {};
    // Only 12 bytes are left after position 600, so the read is short and not an error.
    EXPECT_EQ(ReadGlaruneFile(file, buffer, 600), 12);
    EXPECT_EQ(QByteArray(buffer, 12), content.mid(600, 12));
    EXPECT_EQ(SeekGlaruneFile(file, 10, 0), 10);
    EXPECT_EQ(ReadGlaruneFile(file, buffer, 5), 5) << "never more than asked for";
    // Byte 5 still comes from the earlier read that began at 600, hence content byte 605.
    EXPECT_EQ(QByteArray(buffer, 6), content.mid(10, 5) + content.mid(605, 1)) << "the rest of the buffer is untouched";
    // Mode 1 counts from the current position, which is 10 + 5 = 15; going back 20 would end
    // before the start.
    EXPECT_EQ(SeekGlaruneFile(file, -20, 1), -1);
    EXPECT_EQ(CloseGlaruneFile(file), 0);
    EXPECT_EQ(CloseGlaruneFile(file), 5) << "the recorder's own result";

    const int second = OpenGlaruneFile("a-note.txt", "a");
    ASSERT_GT(second, 0);
    EXPECT_EQ(WriteGlaruneFile(second, "note", 4), 4);
    CloseGlaruneFile(second);
    EXPECT_EQ(OpenGlaruneFile("missing", "r"), -1);
    EXPECT_EQ(GetGlaruneFileSize("missing"), -1);

    const int directory = OpenGlaruneDir("/logs");
    ASSERT_GT(directory, 0);
    QStringList names;
    uint8_t entry[72];
    // The end of the listing is -3. Any other result but 0 stops the test, which also keeps the
    // loop from running forever.
    for (int rc; (rc = ReadGlaruneDir(directory, entry)) != -3;) {
        ASSERT_EQ(rc, 0);
        // Byte 7 holds the length of the name and the name starts at byte 8, so it is read by
        // length and not up to a null.
        names << QString::fromLatin1(reinterpret_cast<char *>(entry) + 8, entry[7]);
    }
    // Sorted by name: trace.bin was created first but is listed second.
    EXPECT_EQ(names, (QStringList{"a-note.txt", "trace.bin"}));
    EXPECT_EQ(RewindGlaruneDir(directory), 0);
    EXPECT_EQ(ReadGlaruneDir(directory, entry), 0);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(entry) + 8, entry[7]), "a-note.txt");
    EXPECT_EQ(CloseGlaruneDir(directory), 0);
    EXPECT_EQ(ReadGlaruneDir(directory, entry), -3) << "a closed listing has no entries";

    EXPECT_EQ(DeleteGlaruneFile("trace.bin"), 0);
    EXPECT_EQ(GetGlaruneFileSize("trace.bin"), -1);
    // The file is already gone, and the recorder's positive code comes back instead of the
    // library's -1.
    EXPECT_EQ(DeleteGlaruneFile("trace.bin"), 2);

    // A directory name is cut at 39 characters, as the recorder reads it.
    const std::string longName = "/" + std::string(60, 'd');
    ASSERT_EQ(ChangeGlaruneDir(longName.c_str()), 0);
    // The slash and 38 letters make the 39 characters that are kept.
    EXPECT_GT(OpenGlaruneDir(longName.substr(0, 39).c_str()), 0) << "both were cut to the same name";
    for (const QJsonObject &p : s_sim->requests().mid(m_logStart))
        EXPECT_FALSE(p.contains("refused")) << QJsonDocument(p).toJson().toStdString();
}

TEST_F(Glarune, RecorderResultsPassThrough)
{
    int handle = feeder();
    // Ten descriptors of 96 bytes, the most that a request holds; eleven are refused.
    QByteArray descriptors = filled(960, 'd');
    EXPECT_EQ(DescribeGlaruneClass(handle, descriptors.size(), descriptors.constData()), 0);
    // The largest filter that is accepted, just below the refused 246.
    uint32_t entries[245] = {};
    EXPECT_EQ(SetGlaruneFilter(handle, 1, 245, entries), 0);
    // The library lets any positive handle through, and it is the recorder that does not know this
    // one.
    EXPECT_EQ(LogGlaruneData(handle + 100, "x", 1), 5) << "an unknown handle";
    int arrayHandle = 0;
    EXPECT_EQ(RegisterGlaruneArrayFeeder("Array", AllocateGlaruneClass("Array"), 0, 16, 4, &arrayHandle), 0);
    EXPECT_EQ(LogGlaruneDataArray(arrayHandle, "0123456789abcdef", 16), 0);
    EXPECT_EQ(newEvents().last().value("form").toString(), "array");
}

TEST_F(Glarune, OneRetryOnlyAfterAChannelThatNeedsAReset)
{
    int handle = feeder();
    // Adds 1 for each incoming request to the service since m_logStart, so moving that mark
    // restarts the count.
    auto requestCount = [this] {
        int count = 0;
        for (const QJsonObject &p : s_sim->requests().mid(m_logStart))
            count += p.value("dir").toString() == "in" && p.value("service").toInt() == 17;
        return count;
    };
    // Leaves out the requests that feeder() sent.
    m_logStart = s_sim->requests().size();
    // An error response leaves the channel usable, so the call fails after its one request and is
    // not repeated.
    ASSERT_TRUE(s_sim->fault("error_response", {{"cmd", 0}}));
    EXPECT_EQ(LogGlaruneText(handle, "lost"), -1);
    EXPECT_EQ(requestCount(), 1);
    m_logStart = s_sim->requests().size();
    // A dropped connection needs a new channel, and the request is then sent once more. The
    // simulator saw both attempts, so the count is 2 although the caller sees a plain success.
    ASSERT_TRUE(s_sim->fault("drop_connection", {{"cmd", 0}}));
    EXPECT_EQ(LogGlaruneText(handle, "kept"), 0);
    EXPECT_EQ(requestCount(), 2);
    EXPECT_EQ(newEvents().last().value("data").toString(), "6b65707400");
}

// A name or mode its field would cut is refused before anything is sent: the cut name could be
// another file's.
TEST_F(Glarune, FileNamesThatDoNotFitAreRefused)
{
    auto requestCount = [this] {
        int count = 0;
        for (const QJsonObject &p : s_sim->requests().mid(m_logStart))
            count += p.value("dir").toString() == "in" && p.value("service").toInt() == 17;
        return count;
    };
    // 31 characters is the longest name accepted. The longer names below start with it, so cutting
    // them would give this very file.
    const std::string kept(31, 'k');
    // An ASSERT in here leaves only the lambda, not the test.
    auto writeKept = [&kept] {
        const int file = OpenGlaruneFile(kept.c_str(), "w");
        ASSERT_GT(file, 0);
        ASSERT_EQ(WriteGlaruneFile(file, "kept", 4), 4);
        ASSERT_EQ(CloseGlaruneFile(file), 0);
    };
    writeKept();

    struct Case {
        size_t length;
        bool refused;
    } cases[] = {{31, false}, {32, true}, {40, true}};
    for (const Case &c : cases) {
        const std::string name = kept + std::string(c.length - kept.size(), 'x');
        SCOPED_TRACE(c.length);
        m_logStart = s_sim->requests().size();
        // The order matters and a braced list keeps it: size, delete, open for reading, open for
        // writing. For the 31-character name this gives 4, 0, -1 and a new handle; for a longer
        // one all four are refused.
        const long results[] = {GetGlaruneFileSize(name.c_str()), DeleteGlaruneFile(name.c_str()),
                                OpenGlaruneFile(name.c_str(), "r"), OpenGlaruneFile(name.c_str(), "w")};
        if (c.refused) {
            for (long result : results)
                EXPECT_EQ(result, -1);
            EXPECT_EQ(requestCount(), 0) << "nothing sent";
        } else {
            EXPECT_EQ(results[0], 4);
            EXPECT_EQ(results[1], 0);
            EXPECT_EQ(results[2], -1) << "deleted";
            EXPECT_GT(results[3], 0);
            CloseGlaruneFile(int(results[3]));
            // The accepted case deleted the file and made it again empty, so its 4 bytes are
            // restored for the cases and the final check that follow.
            writeKept();
        }
    }
    EXPECT_EQ(GetGlaruneFileSize(kept.c_str()), 4) << "the 31-character file is untouched";
    m_logStart = s_sim->requests().size();
    EXPECT_EQ(OpenGlaruneFile("modes", "rw+abcde"), -1) << "a mode of 8 characters";
    EXPECT_EQ(requestCount(), 0);
}

// A read, write or seek the recorder refuses gives -1: not 0 (end of file, nothing written) and
// not the refusal's code as a position.
TEST_F(Glarune, RefusedTransfersAndSeeksGiveMinusOne)
{
    // This handle writes the ten digits; the file is opened for reading afterwards under another
    // handle.
    const int reader = OpenGlaruneFile("in.bin", "w");
    ASSERT_GT(reader, 0);
    ASSERT_EQ(WriteGlaruneFile(reader, "0123456789", 10), 10);
    ASSERT_EQ(CloseGlaruneFile(reader), 0);
    const int readOnly = OpenGlaruneFile("in.bin", "r");
    const int writeOnly = OpenGlaruneFile("out.bin", "w");
    const int closed = OpenGlaruneFile("gone.bin", "w");
    ASSERT_GT(readOnly, 0);
    ASSERT_GT(writeOnly, 0);
    // Keeps the number of a handle that was once good, so the calls below get past the library's
    // check for 0 and reach the recorder.
    ASSERT_EQ(CloseGlaruneFile(closed), 0);
    char buffer[16] = {};
    // The last two offsets both have 3 as their low 32 bits. Cut to that size they would be a
    // valid position in the ten-byte file, and the seek would wrongly succeed.
    struct Case {
        const char *what;
        long result;
    } cases[] = {
        {"write to a file open for reading", WriteGlaruneFile(readOnly, "x", 1)},
        {"read from a file open for writing", ReadGlaruneFile(writeOnly, buffer, 4)},
        {"read from a closed handle", ReadGlaruneFile(closed, buffer, 4)},
        {"write to a closed handle", WriteGlaruneFile(closed, "x", 1)},
        {"seek on a closed handle", SeekGlaruneFile(closed, 3, 0)},
        {"seek past what the offset field holds", SeekGlaruneFile(readOnly, 0x100000003L, 0)},
        {"seek before what the offset field holds", SeekGlaruneFile(readOnly, -0x100000000L + 3, 0)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.result, -1) << c.what;
    m_logStart = s_sim->requests().size();
    EXPECT_EQ(SeekGlaruneFile(0, 3, 0), -1);
    for (const QJsonObject &p : s_sim->requests().mid(m_logStart))
        EXPECT_NE(p.value("service").toInt(), 17) << "no handle, nothing sent";
    // Reading from 3 gives the digits 3456, so the refused calls have not disturbed the open file.
    EXPECT_EQ(SeekGlaruneFile(readOnly, 3, 0), 3) << "the handles themselves still work";
    EXPECT_EQ(ReadGlaruneFile(readOnly, buffer, 4), 4);
    EXPECT_EQ(QByteArray(buffer, 4), "3456");
}

TEST_F(Glarune, InitialisationIsCounted)
{
    ASSERT_GE(AllocateGlaruneClass("First"), 1); // the channel connects at its first exchange
    // The highest connection number seen so far; a reconnect would raise it.
    int connections = 0;
    for (const QJsonObject &p : s_sim->requests())
        connections = std::max(connections, p.value("conn").toInt());
    // The count goes from 1 to 2 here, and the next call takes it back to 1, which leaves the
    // library open.
    EXPECT_EQ(InitGlaruneLibrary(), 1);
    TerminateGlaruneLibrary();
    EXPECT_GE(AllocateGlaruneClass("Still"), 1) << "the inner pair kept the channel";
    int after = 0;
    for (const QJsonObject &p : s_sim->requests())
        after = std::max(after, p.value("conn").toInt());
    EXPECT_EQ(after, connections) << "no second channel";
    // This one matches the init in SetUp and closes the library.
    TerminateGlaruneLibrary();
    TerminateGlaruneLibrary(); // without a matching init: the count stays at 0
    EXPECT_EQ(AllocateGlaruneClass("Gone"), -1);
    // Counting starts again from 0, which also gives TearDown an init to match.
    EXPECT_EQ(InitGlaruneLibrary(), 1);
}

} // namespace
