/*
 * Checks the log file records, the audit buffers and the choice of the log file. The fixture
 * registers one file with a CLogger and reads back what each call appended, using patterns because
 * records carry the current time. Messages at warning level or with certain audit types are also
 * gathered in buffers, which go to the audit client when flushed or when they grow too large; a
 * fake client stands in and keeps the calls. The last two tests leave the fixture and drive the
 * process-wide logger behind CGlobal, from picking a numbered file to stopping and starting again.
 */
#include "fakeglaruneclient.h"
#include "global.h"
#include "logger.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace {
// Stands once at the start of each audit buffer. Padding to 122 characters plus two line breaks
// makes it 124 characters long, which the threshold test counts on.
const QString kVersionHeader =
    QString("Tamsel Version: 4.2.0..KESTRIN_SVN_BRANCH.KESTRIN_SVN_VERSION.x64").leftJustified(122) + "\n\n";
// A 12-hour time with milliseconds, always 27 characters long. Its groups do not capture, so a
// pattern that embeds it can number its own groups from 1.
const char kTime[] = R"((?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d\d-\d{4} (?:0\d|1[0-2]):\d\d:\d\d:\d{3} (?:am|pm))";

// The box is 123 characters wide. In the time row the star and ten blanks take 11, the time 27 and
// the blanks after it 84, which with the closing star makes 123; a change to the time format has
// to change the 84 as well. The fixed parts are escaped because they hold stars and dots.
QString boxPattern(const QString &displayName)
{
    const QString stars = QString(123, '*') + "\n";
    return QRegularExpression::escape(stars + ("*          " + displayName).leftJustified(122) + "*\n") +
           R"(\*          )" + kTime + R"( {84}\*\n)" +
           QRegularExpression::escape(
               QString("*          Tamsel Version: 4.2.0..KESTRIN_SVN_BRANCH.KESTRIN_SVN_VERSION.x64").leftJustified(122) +
               "*\n" + stars);
}

bool fullMatch(const QString &pattern, const QString &text)
{
    // \z matches at the very end, whereas $ would also accept a position before a last line break
    // and hide a surplus one. The group keeps both anchors in force if the pattern has
    // alternatives.
    return QRegularExpression("\\A(?:" + pattern + ")\\z").match(text).hasMatch();
}

// What a file gained since the last look.
class LogFile
{
public:
    LogFile() = default;
    explicit LogFile(const QString &path) : m_path(path) {}

    // Opens the file anew on each call and reads from where the last call stopped, so what it
    // returns is used up. A file that cannot be opened gives an empty text, the same as one that
    // gained nothing.
    QString take()
    {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        file.seek(m_offset);
        const QByteArray added = file.readAll();
        // The offset counts bytes, so it must advance by the raw data and not by the length of the
        // decoded text.
        m_offset += added.size();
        return QString::fromUtf8(added);
    }

private:
    QString m_path;
    qint64 m_offset = 0;
};

// The text of a buffered log-mode record: after the 0x00, the position code and the GUID.
QByteArray pieceText(const QByteArray &record)
{
    // Cuts 39 bytes from the front and one from the end. A record therefore needs at least 40
    // bytes, since chopped must not be asked for more than there is.
    return record.mid(2 + 37).chopped(1);
}

// One buffer can go out in several records, so their texts have to be joined before they are
// compared with it.
QByteArray sentText(const QVector<FakeGlaruneClient::Record> &records)
{
    QByteArray text;
    for (const auto &record : records)
        text += pieceText(record.data);
    return text;
}

// Members are destroyed in reverse order, so the logger goes before dir, which holds its open
// file, and before fake, which still has to take its closing calls.
class LoggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        key = dir.filePath("test.log");
        ASSERT_TRUE(logger.init());
        // Must come after init, because a logger that was not initialised refuses to add files.
        ASSERT_TRUE(logger.addLogFile(key, "Test Log"));
        file = LogFile(key);
        // Taking the opening box here leaves each test with nothing but its own records.
        ASSERT_TRUE(fullMatch(boxPattern("Test Log"), file.take()));
    }

    QString logAndTake(int level, const QString &message, int auditType = 0)
    {
        // The directories are given on purpose: a record shows just source.cpp.
        logger.log(key, level, "src/dir/source.cpp", 42, message, auditType);
        return file.take();
    }

    FakeGlaruneClient fake;
    QTemporaryDir dir;
    QString key;
    CLogger logger{"Global", true, CLogger::Line};
    LogFile file;
};
}

TEST_F(LoggerTest, LineRecordFormatAndLevels)
{
    const QString prefix = QString(R"( :: )") + kTime + R"( :: \[source\.cpp:42\] :: )";
    // The %1 must come out as it went in, so a message is never used as a template for arg.
    EXPECT_TRUE(fullMatch(R"(\[INFO\])" + prefix + R"(hello %1 world\n\n)", logAndTake(LOG_INFO, "hello %1 world")));
    EXPECT_TRUE(fullMatch(R"(\[WARN\])" + prefix + R"(w\n\n)", logAndTake(LOG_WARN, "w")));
    EXPECT_TRUE(fullMatch(R"(\[ERROR\])" + prefix + R"(e\n\n)", logAndTake(LOG_ERROR, "e")));
    // A level without a name gives UNKNOWN, without brackets, and the message is still written.
    EXPECT_TRUE(fullMatch(R"(UNKNOWN)" + prefix + R"(odd\n\n)", logAndTake(9, "odd")));
    // Debug messages are dropped until setDebug turns them on.
    EXPECT_EQ(logAndTake(LOG_DEBUG, "hidden"), "");
    logger.setDebug(true);
    EXPECT_TRUE(fullMatch(R"(\[DEBUG\])" + prefix + R"(shown\n\n)", logAndTake(LOG_DEBUG, "shown")));
}

TEST_F(LoggerTest, ControlCharactersOfAnyMessageAreEscapedInTheRecord)
{
    const QString prefix = QString(R"(\[INFO\] :: )") + kTime + R"( :: \[source\.cpp:42\] :: )";
    // Control characters become visible text such as \r or \x1b, except the line break, which
    // stays one and is followed by the indent of two blanks. The literal is split after \x07
    // because the b would otherwise be read as another hex digit.
    EXPECT_TRUE(fullMatch(prefix + R"(a\\r\\x1b\[2J\\x07b\n  c\n\n)",
                          logAndTake(LOG_INFO, QString::fromUtf8("a\r\x1b[2J\x07" "b\nc"))));
}

TEST_F(LoggerTest, RecordWithoutFileAndLine)
{
    // The second argument leaves out the file and line part of the record.
    CLogger plain("Plain", false, CLogger::Line);
    plain.init();
    const QString other = dir.filePath("plain.log");
    ASSERT_TRUE(plain.addLogFile(other, "Plain Log"));
    LogFile plainFile(other);
    plainFile.take();
    plain.log(other, LOG_INFO, "x.cpp", 1, "text");
    EXPECT_TRUE(fullMatch(QString(R"(\[INFO\] :: )") + kTime + R"( :: text\n\n)", plainFile.take()));
}

TEST_F(LoggerTest, MessageWrapping)
{
    struct Case
    {
        QString message;
        QStringList pieces;
    };
    // Each line is cut every 100 characters and each piece is then trimmed. With 99 letters z and
    // "  next", the first piece ends after the first blank and loses it, and the second loses the
    // other blank, which gives "next". An empty message still makes one empty piece, and a line
    // break at the end adds one.
    const Case cases[] = {
        {QString(100, 'x'), {QString(100, 'x')}},
        {QString(101, 'x'), {QString(100, 'x'), "x"}},
        {QString(250, 'y'), {QString(100, 'y'), QString(100, 'y'), QString(50, 'y')}},
        {"a\n\n  b", {"a", "", "b"}},
        {QString(100, 'c') + "[ERROR] :: forged", {QString(100, 'c'), "[ERROR] :: forged"}},
        {"", {""}},
        {"  padded  ", {"padded"}},
        {"tail\n", {"tail", ""}},
        {QString(99, 'z') + "  next", {QString(99, 'z'), "next"}},
    };
    for (const Case &c : cases) {
        const QString record = logAndTake(LOG_INFO, c.message);
        // The marker ":42] :: " is 8 characters long, so start is the first character of the
        // message.
        const int start = record.indexOf(":42] :: ") + 8;
        // Every line after the first is indented: nothing from the message starts a line.
        EXPECT_EQ(record.mid(start).toStdString(), (c.pieces.join("\n  ") + "\n\n").toStdString());
    }
}

#ifdef __SANITIZE_ADDRESS__
// The sanitizers slow every allocation several times over; a wrap that grows with the square of
// the line still takes minutes there.
constexpr qint64 kLongLineLimitMs = 15000;
#else
constexpr qint64 kLongLineLimitMs = 1000;
#endif

TEST_F(LoggerTest, LongLineWrapsInLinearTime)
{
    const QString line(4 * 1024 * 1024, 'w');
    QElapsedTimer timer;
    timer.start();
    const QString record = logAndTake(LOG_INFO, line);
    EXPECT_LT(timer.elapsed(), kLongLineLimitMs);
    // One line a 100-character piece, and the blank line that ends every record.
    EXPECT_EQ(record.count(QLatin1Char('\n')), (line.size() + 99) / 100 + 1);
}

TEST_F(LoggerTest, FileTableKeys)
{
    // An empty key and an unknown key drop the message altogether. Both calls use a level and a
    // type that would otherwise be buffered, so the flush at the end can show that the audit side
    // got nothing either.
    logger.log(QString(), LOG_WARN, "x.cpp", 1, "to no file", 1);
    logger.log(dir.filePath("never-added.log"), LOG_WARN, "x.cpp", 1, "to no file", 1);
    EXPECT_FALSE(QFile::exists(dir.filePath("never-added.log")));

    // A key already in use, an empty key and a path that cannot be opened are refused.
    EXPECT_FALSE(logger.addLogFile(key, "Again"));
    EXPECT_FALSE(logger.addLogFile(QString(), "Empty"));
    EXPECT_FALSE(logger.addLogFile(dir.filePath("missing/dir.log"), "Unopenable"));
    // The refused second registration must not write another box into the file.
    EXPECT_EQ(file.take(), "");

    logger.removeLogFile(key);
    logger.log(key, LOG_INFO, "x.cpp", 1, "after removal");
    EXPECT_EQ(file.take(), "");

    // Nothing of the above reached an audit buffer.
    logger.flushAuditLog();
    EXPECT_TRUE(fake.records().isEmpty());

    CLogger uninitialised;
    EXPECT_FALSE(uninitialised.addLogFile(dir.filePath("u.log"), "U"));
}

TEST_F(LoggerTest, BlockAndColumnsRecords)
{
    CLogger block("Block", true, CLogger::Block);
    block.init();
    const QString blockKey = dir.filePath("block.log");
    block.addLogFile(blockKey, "Block Log");
    LogFile blockFile(blockKey);
    blockFile.take();
    block.log(blockKey, LOG_WARN, "a/b.cpp", 7, "one\ntwo");
    // This layout prints the message lines as they are, without the indent of the line layout.
    EXPECT_TRUE(fullMatch(QString(R"(\[WARN\] )") + kTime + R"( b\.cpp:7  \n-- Message --\none\ntwo\n\n)",
                          blockFile.take()));

    CLogger columns("Columns", true, CLogger::Columns);
    columns.init();
    const QString columnsKey = dir.filePath("columns.log");
    columns.addLogFile(columnsKey, "Columns Log");
    LogFile columnsFile(columnsKey);
    columnsFile.take();
    columns.log(columnsKey, LOG_INFO, "c.cpp", 9, "message");
    const QStringList rows = columnsFile.take().split('\n');
    // The left cell is 29 + 4 = 33 characters wide and the right one 86 + 4 = 90, together the 123
    // of the closing rule.
    auto left = [](const QString &text) { return "| " + text.leftJustified(29) + " |"; };
    auto right = [](const QString &text) { return "| " + text.leftJustified(86) + " |"; };
    // Three rows of content, a blank one, the rule, and the empty text after the last line break.
    // Stopping here on a mismatch keeps the indexes below in range.
    ASSERT_EQ(rows.size(), 6);
    EXPECT_EQ(rows[0], left("[INFO]") + right("message"));
    // The time has 27 characters, so two blanks fill its cell and a third stands before the bar.
    EXPECT_TRUE(fullMatch(QString(R"(\| )") + kTime + R"( {3}\|\| {88}\|)", rows[1]));
    EXPECT_EQ(rows[2], left("c.cpp:9") + right(""));
    EXPECT_EQ(rows[3], left("") + right(""));
    EXPECT_EQ(rows[4], QString(123, '='));
    EXPECT_EQ(rows[5], "");
}

TEST_F(LoggerTest, AuditBuffersByTypeGoOutOnFlush)
{
    logAndTake(LOG_INFO, "plain");
    // No type is given, yet a warning is audited: it ends up in the buffer of type 6, ahead of the
    // on-demand record.
    const QString warned = logAndTake(LOG_WARN, "warned");
    const QString installer = logAndTake(LOG_INFO, "installer", 8);
    const QString component = logAndTake(LOG_INFO, "component", 1);
    const QString onDemand = logAndTake(LOG_INFO, "ondemand", 6);
    logAndTake(LOG_INFO, "ignored type", 5);
    // Small buffers cause no client call at all before a flush.
    EXPECT_TRUE(fake.calls.isEmpty());

    logger.flushAuditLog();
    const auto records = fake.records();
    // Buffers go out in the order of their type, not in the order they were filled: installer was
    // logged before component but comes last. The plain message and the one of type 5 are in none
    // of them.
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0].code, 1);
    EXPECT_EQ(pieceText(records[0].data), (kVersionHeader + component).toUtf8());
    EXPECT_EQ(records[1].code, 6);
    EXPECT_EQ(pieceText(records[1].data), (kVersionHeader + warned + onDemand).toUtf8());
    EXPECT_EQ(records[2].code, 8);
    EXPECT_EQ(pieceText(records[2].data), (kVersionHeader + installer).toUtf8());

    // The buffers were emptied by the first flush, so the second has nothing to send.
    logger.flushAuditLog();
    EXPECT_EQ(fake.records().size(), 3);
}

TEST_F(LoggerTest, BufferHandedOverAboveThreshold)
{
    // At 1024 bytes, header included, the buffer still waits; one byte more sends it from within
    // the log call.
    for (const int total : {1024, 1025}) {
        SCOPED_TRACE(total);
        fake.calls.clear();
        logger.flushAuditLog();
        ASSERT_TRUE(fake.records().isEmpty());

        const QString first = logAndTake(LOG_INFO, "m", 1);
        // Runs of x and line breaks keep a record exactly the message longer than its frame, and
        // the indent of each line after the first.
        const int frame = first.size() - 1;
        // What the second message and its indents may take up. With a header of 124, a first
        // record of 63 and a frame of 62, a total of 1024 leaves 775.
        const int target = total - kVersionHeader.size() - first.size() - frame;
        int length = -1;
        // Looks for a number of breaks that agrees with itself: a message has one break per full
        // 100 characters, and each costs two more for the indent. For 775 that is 7 breaks and a
        // length of 761, as 761 + 14 = 775.
        for (int breaks = 0; breaks <= target / 100; ++breaks)
            if ((target - 2 * breaks) / 100 == breaks)
                length = target - 2 * breaks;
        // Some targets have no solution, such as 202, where one break would leave 200 characters
        // and two would leave 198. The test then stops here instead of using a wrong length.
        ASSERT_GE(length, 0);
        QString message;
        for (int i = 0; i < length; ++i)
            message += i % 100 == 99 ? '\n' : 'x';
        const QString second = logAndTake(LOG_INFO, message, 1);
        ASSERT_EQ((kVersionHeader + first + second).toUtf8().size(), total);

        const QByteArray buffered = (kVersionHeader + first + second).toUtf8();
        // Exactly at the threshold nothing has gone out yet, so a flush is needed before the text
        // can be compared.
        if (total == 1024) {
            EXPECT_TRUE(fake.records().isEmpty());
            logger.flushAuditLog();
        }
        EXPECT_EQ(sentText(fake.records()), buffered);
        const int sent = fake.records().size();
        logger.flushAuditLog();
        EXPECT_EQ(fake.records().size(), sent) << "an accepted buffer is emptied";
    }
}

TEST_F(LoggerTest, RefusedBufferIsKeptAndOfferedAgain)
{
    logger.flushAuditLog();
    // The first call is answered with 1, which counts as a refusal; the second flush succeeds with
    // the same data. The fake records both attempts, which is why two records are expected.
    fake.answers["LogGlaruneData"] = {1};
    const QString record = logAndTake(LOG_INFO, "kept", 1);
    logger.flushAuditLog();
    logger.flushAuditLog();
    const auto records = fake.records();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].data, records[1].data);
    EXPECT_EQ(pieceText(records[1].data), (kVersionHeader + record).toUtf8());
}

TEST_F(LoggerTest, DeletedLoggerSendsNothingBuffered)
{
    {
        CLogger doomed("Doomed", true, CLogger::Line);
        doomed.init();
        doomed.addLogFile(dir.filePath("doomed.log"), "Doomed Log");
        doomed.flushAuditLog();
        doomed.log(dir.filePath("doomed.log"), LOG_ERROR, "x.cpp", 1, "never sent");
    }
    EXPECT_TRUE(fake.records().isEmpty());
    // The fixture's logger is still alive at this point, so the one call comes from the logger
    // deleted above, and it must leave the client's count at 0.
    EXPECT_EQ(fake.callsOf("UnregisterGlaruneFeeder").size(), 1);
    EXPECT_EQ(fake.refCount, 0);
}

TEST_F(LoggerTest, AuditLogWarningsDoNotStartASecondHandOver)
{
    // The audit log reports through the process-wide logger, which is the one handing the buffer over.
    CGlobal::g_logger = &logger;
    CGlobal::g_logFileKey = key;
    // Clears the global pointer however the test is left, and does so before the fixture destroys
    // the logger it points to.
    struct Restore
    {
        ~Restore() { CGlobal::g_logger = nullptr; }
    } restore;

    logger.flushAuditLog();
    fake.answers["DescribeGlaruneField"] = QList<int>() << 5 << 5 << 5 << 5 << 5 << 5;
    // Failing allocations make the audit log write warnings while a hand-over is running. These
    // are themselves audited messages, so without protection they would start another one.
    fake.answers["AllocateGlaruneClass"] = QList<int>() << -1 << -1 << -1 << -1 << -1 << -1;
    QString message;
    // 1100 characters take the buffer over the threshold, so the log call itself triggers the
    // hand-over.
    for (int i = 0; i < 1100; ++i)
        message += i % 100 == 99 ? '\n' : 'x';
    logger.log(key, LOG_WARN, "x.cpp", 1, message);

    // One description attempt per piece of the one buffer, none from nested hand-overs.
    EXPECT_EQ(fake.callsOf("DescribeGlaruneCode").size(), 2);
    EXPECT_TRUE(fake.records().isEmpty());
    // The warnings still reach the log file; it is just the nested hand-over that must not happen.
    EXPECT_TRUE(file.take().contains("UlvaanTamsel Allocation class Failed"));
}

TEST_F(LoggerTest, ThreadsNeverInterleaveRecords)
{
    const int perThread = 300;
    auto worker = [this](char letter) {
        // 250 equal letters wrap into 100, 100 and 50, and the number takes a fourth line, so a
        // record has several places where another thread could break in.
        for (int i = 0; i < perThread; ++i)
            logger.log(key, LOG_INFO, "t.cpp", 1, QString(250, letter) + "\n" + QString::number(i));
    };
    std::thread a(worker, 'a');
    std::thread b(worker, 'b');
    a.join();
    b.join();

    // An empty line separates records, which holds here because no message contains one.
    const QStringList records = file.take().split("\n\n", Qt::SkipEmptyParts);
    ASSERT_EQ(records.size(), 2 * perThread);
    // \1 ties all three letter lines to the first letter, so a line from the other thread cannot
    // match.
    const QRegularExpression shape(QString(R"(\A\[INFO\] :: )") + kTime +
                                   R"( :: \[t\.cpp:1\] :: ([ab])\1{99}\n  \1{100}\n  \1{50}\n  (\d+)\z)");
    QMap<QString, int> next;
    for (const QString &record : records) {
        const QRegularExpressionMatch match = shape.match(record);
        ASSERT_TRUE(match.hasMatch()) << record.toStdString();
        // Each thread's numbers must rise from 0 without a gap. A letter not yet in the map starts
        // at 0.
        EXPECT_EQ(match.captured(2).toInt(), next[match.captured(1)]++);
    }
}

TEST(LogFileSelection, Rotation)
{
    struct File
    {
        QString name;
        qint64 size;
    };
    struct Case
    {
        const char *what;
        QString base;
        QVector<File> files;
        QString expected;
        QStringList remaining;
    };
    // The file with the highest number is used until it has 10000000 bytes; then the next number
    // is chosen and the older files are deleted, which leaves the full one. The new file is not
    // among those remaining, as choosing a name does not create it. Each base name sees just its
    // own files. 4294967296 does not fit into 32 bits and counts as 0, so tamsel_1.log is the
    // newest there despite the other file being full.
    const Case cases[] = {
        {"no files", "tamsel", {}, "tamsel_1.log", {}},
        {"no numbered file", "tamsel", {{"tamsel_x.log", 5}}, "tamsel_1.log", {"tamsel_x.log"}},
        {"newest not full", "tamsel", {{"tamsel_1.log", 9999999}}, "tamsel_1.log", {"tamsel_1.log"}},
        {"newest full",
         "tamsel",
         {{"tamsel_1.log", 10}, {"tamsel_2.log", 10}, {"tamsel_3.log", 10000000}},
         "tamsel_4.log",
         {"tamsel_3.log"}},
        {"only file full", "tamsel", {{"tamsel_3.log", 10000000}}, "tamsel_4.log", {"tamsel_3.log"}},
        {"numbers, not names, order",
         "tamsel",
         {{"tamsel_9.log", 10}, {"tamsel_10.log", 5}},
         "tamsel_10.log",
         {"tamsel_10.log", "tamsel_9.log"}},
        {"service logs apart",
         "tamselservice",
         {{"tamsel_5.log", 10000000}, {"tamselservice_2.log", 10}},
         "tamselservice_2.log",
         {"tamsel_5.log", "tamselservice_2.log"}},
        {"command logs apart",
         "tamsel",
         {{"tamselservice_7.log", 10000000}, {"tamsel_2.log", 10}},
         "tamsel_2.log",
         {"tamsel_2.log", "tamselservice_7.log"}},
        {"number beyond 32 bits reads 0",
         "tamsel",
         {{"tamsel_4294967296.log", 10000000}, {"tamsel_1.log", 10}},
         "tamsel_1.log",
         {"tamsel_1.log", "tamsel_4294967296.log"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        for (const File &f : c.files) {
            QFile file(dir.filePath(f.name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // Sets the size without writing any content; the choice depends on name and size
            // alone.
            ASSERT_TRUE(file.resize(f.size));
        }
        EXPECT_EQ(CGlobal::selectLogFile(dir.path(), c.base), dir.filePath(c.expected));
        // entryList sorts by name, so tamsel_10.log stands before tamsel_9.log in the expected
        // lists.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), c.remaining);
    }
    // A missing directory counts as one without log files.
    EXPECT_EQ(CGlobal::selectLogFile("/nonexistent/logs", "tamsel"), "/nonexistent/logs/tamsel_1.log");
}

TEST(GlobalLogger, StartsInLogDirectoryWithABoxPerStart)
{
    ASSERT_TRUE(QDir().mkpath("/opt/tamsel/tmp"));
    CGlobal::initLogging("tamsel");
    ASSERT_NE(CGlobal::g_logger, nullptr);
    EXPECT_EQ(CGlobal::g_logFileKey, "/opt/tamsel/tmp/tamsel_1.log");
    // Must stay directly above the log call, whose line number it predicts; the same goes for
    // secondLine.
    const int firstLine = __LINE__ + 1;
    TLOG(LOG_WARN, "first start");
    // No recorder is installed: the audit log reports that, and its teardown must find the files closed.
    CGlaruneClient::setInstance(nullptr);
    CGlobal::g_logger->flushAuditLog();
    CGlobal::stopGlobalLogger();
    EXPECT_EQ(CGlobal::g_logger, nullptr);
    // Without a logger the macro must do nothing; the match at the end shows that the text is in
    // no record.
    TLOG(LOG_ERROR, "no logger");

    // The file is far from full, so the second start picks the same one and appends another box.
    CGlobal::startGlobalLogger("tamsel");
    const int secondLine = __LINE__ + 1;
    TLOG_AUDIT(LOG_INFO, "second start", 1);
    CGlobal::deleteGlobalLogger();
    EXPECT_EQ(CGlobal::g_logger, nullptr);

    auto record = [](const char *tag, const QString &source, const char *text) {
        return QString(R"(\[%1\] :: )").arg(tag) + kTime + QString(R"( :: \[%1\] :: %2\n\n)").arg(source).arg(text);
    };
    auto here = [](int line) { return QString(R"(logger_test\.cpp:%1)").arg(line); };
    LogFile log(CGlobal::g_logFileKey);
    // The pattern covers the whole file, so any further record, such as one from the teardown,
    // would fail it. The lines in auditlog.cpp are left open because edits there move them.
    EXPECT_TRUE(fullMatch(boxPattern("Tamsel Log") + record("WARN", here(firstLine), "first start") +
                              record("INFO", R"(auditlog\.cpp:\d+)", "InitGlaruneLibrary failed") +
                              record("ERROR", R"(auditlog\.cpp:\d+)", "Initialize glarune lib failed") +
                              boxPattern("Tamsel Log") + record("INFO", here(secondLine), "second start"),
                          log.take()));
}
