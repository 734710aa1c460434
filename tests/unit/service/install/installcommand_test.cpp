// An installer's command run without a shell: its output logged as "> LOG 2>&1" leaves it, or
// read as an answer when it is short enough to be one.
#include "installcommand.h"
#include "logrecords.h"
#include "qtprint.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A log that was never created reads as "(missing)" and not as empty bytes, so the "exit 0" case,
// which expects an empty log, also proves that the file exists.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// The script travels as one argument after -c, so its quotes, semicolons and redirections are
// interpreted by this sh and by nothing before it.
CInstallCommand shell(const QString &script)
{
    CInstallCommand command("sh");
    command.word("-c").value(script);
    return command;
}

} // namespace

TEST(InstallCommand, TheLogGetsTheOutputAsTheShellsRedirectionLeavesIt)
{
    struct Case {
        const char *script;
        bool append;
        QByteArray log;
        int status;
    };
    // Without append the eight bytes already in the log are gone, even when the command prints
    // nothing. With append they stay in front, and blank lines are kept as printed. A shell that
    // ends by a signal has no exit code, and its status is -1.
    const Case cases[] = {
        {"printf '  first\\n'; printf 'second' >&2; exit 2", false, "  first\nsecond", 2},
        {"printf '\\n\\nlast\\n\\n'", true, "earlier\n\n\nlast\n\n", 0},
        {"exit 0", false, "", 0},
        {"kill -TERM $$", true, "earlier\n", -1},
    };
    QTemporaryDir dir;
    const QString log = dir.filePath("installer.log");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        // Each case starts again from the same content, so what one run leaves cannot decide the
        // next.
        QFile earlier(log);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly | QIODevice::Truncate) && earlier.write("earlier\n") == 8);
        earlier.close();
        EXPECT_EQ(shell(c.script).runToLog(dir.path(), log, c.append), c.status);
        EXPECT_EQ(readBytes(log), c.log);
    }
}

TEST(InstallCommand, ALogThatCannotBeWrittenIsSaidAndTheInstallerStillRuns)
{
    LogRecords records;
    QTemporaryDir dir;
    const QString ran = dir.filePath("ran");
    const CInstallCommand command = shell("touch " + CGlobal::shellQuote(ran) + "; exit 4");
    // The log path is the directory itself, which cannot be opened as a file for writing. The
    // script's own status 4 must still come back, and the file it touches proves that it ran.
    EXPECT_EQ(command.runToLog(QString(), dir.path(), false), 4);
    EXPECT_TRUE(QFile::exists(ran));
    EXPECT_EQ(LogRecords::count(records.take(), "ERROR",
                                QString("Unable to write the output of %1 to %2").arg(command.text(), dir.path())),
              1);
    // A program that cannot be started gives 127, the status a shell uses for a command not found.
    EXPECT_EQ(CInstallCommand("/nonexistent/installer").runToLog(QString(), dir.filePath("missing.log"), false), 127);
}

TEST(InstallCommand, AnAnswerIsReadWholeOrNotAtAll)
{
    LogRecords records;
    struct Case {
        QString script;
        QString output;
        bool refused;
    };
    // Error output is part of the answer and the final newline is dropped. The second script
    // prints 10 bytes and then 262144 more, so it passes the bound by 10.
    const Case cases[] = {
        {"printf 'Name: net\\nVersion: 1.0\\n'; echo warning >&2", "Name: net\nVersion: 1.0\nwarning", false},
        {"printf 'Name: net\\n'; head -c 262144 /dev/zero | tr '\\0' x", QString(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script.toStdString());
        const CInstallCommand command = shell(c.script);
        // The preset text shows that a refused answer empties the output instead of leaving it
        // untouched, while run still returns the command's status 0.
        QString output = "(unset)";
        EXPECT_EQ(command.run(QString(), &output), 0);
        EXPECT_EQ(output, c.output);
        EXPECT_EQ(LogRecords::count(records.take(), "ERROR",
                                    QString("The output of %1 is longer than 262144 bytes and is not read")
                                        .arg(command.text())),
                  c.refused ? 1 : 0);
    }
}
