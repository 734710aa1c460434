#pragma once

#include "global.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

// Shared by the crypto suites: reading back the agent's log, writing small files and
// producing expected values with the openssl command line.
namespace cryptotest {

struct LogRecord
{
    QString level;
    QString text; // white space removed: the logger wraps long messages
};

inline QString squeezed(QString text)
{
    return text.remove(QRegularExpression(QStringLiteral("\\s")));
}

// Starts the process logger when needed and reads the records written after construction.
class LogReader
{
public:
    LogReader()
    {
        QDir().mkpath(QStringLiteral("/opt/tamsel/tmp"));
        if (!CGlobal::g_logger)
            CGlobal::initLogging(QStringLiteral("tamsel"));
        m_start = QFile(CGlobal::g_logFileKey).size();
    }

    QByteArray rawText() const
    {
        QFile file(CGlobal::g_logFileKey);
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray();
        file.seek(m_start);
        return file.readAll();
    }

    std::vector<LogRecord> records() const
    {
        static const QRegularExpression record(QStringLiteral("^\\[([A-Z]+)\\] :: .*? :: \\[[^\\]]*:\\d+\\] :: (.*)$"),
                                               QRegularExpression::DotMatchesEverythingOption);
        std::vector<LogRecord> found;
        for (const QString &block : QString::fromUtf8(rawText()).split(QStringLiteral("\n\n"))) {
            const QRegularExpressionMatch match = record.match(block.trimmed());
            if (match.hasMatch())
                found.push_back({match.captured(1), squeezed(match.captured(2))});
        }
        return found;
    }

    // Records of that level whose text starts with the given text (white space ignored).
    int count(const QString &level, const QString &textStart) const
    {
        int n = 0;
        const QString wanted = squeezed(textStart);
        for (const LogRecord &r : records())
            n += r.level == level && r.text.startsWith(wanted);
        return n;
    }

    bool has(const QString &level, const QString &textStart) const { return count(level, textStart) > 0; }

private:
    qint64 m_start = 0;
};

inline void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

inline QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the openssl command line with `input` on its standard input; its standard output.
inline QByteArray runOpenssl(const QStringList &arguments, const QByteArray &input = QByteArray())
{
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    EXPECT_TRUE(process.waitForStarted(30000)) << process.errorString().toStdString();
    process.write(input);
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

// The reference cipher: CBC with a zero IV and no padding of its own.
inline QByteArray opensslEncrypt(const char *cipher, const QByteArray &keyHex, const QByteArray &plain)
{
    return runOpenssl({QStringLiteral("enc"), QLatin1Char('-') + QLatin1String(cipher), QStringLiteral("-nopad"),
                       QStringLiteral("-K"), QString::fromLatin1(keyHex), QStringLiteral("-iv"),
                       QString(32, QLatin1Char('0'))},
                      plain);
}

} // namespace cryptotest
