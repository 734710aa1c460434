/*
 * Builds a program call in two parallel forms, an argument list that is executed and a text that
 * is only shown in logs, and then runs it. The chainable builders append to both forms in one
 * step, so they stay in the same order; quoting touches the text alone, as the list goes to the
 * program without a shell. Both public runs set up a bounded buffer and then go through the
 * private run, which settles the status.
 */
#include "installcommand.h"

#include "global.h"
#include "logger.h"
#include "streamtail.h"

namespace {
// A program that itself exits with 127 looks the same to the caller.
const int kNotStarted = 127;
// An installer's output goes to its log; of it only this much is held while it runs.
const int kLoggedTailBytes = 64 * 1024;
// The most of a command's output that is read as an answer (a listing of one component is far less).
const int kReadOutputBytes = 256 * 1024;
} // namespace

CInstallCommand::CInstallCommand(const QString &program, bool programIsValue)
    : m_program(program), m_text(programIsValue ? CGlobal::shellQuote(program) : program)
{
}

// Splits at spaces and knows no quotes, so an argument holding a space needs value() instead. An
// empty text gives an empty program and no arguments.
CInstallCommand CInstallCommand::ofWords(const QString &text)
{
    const QStringList words = text.split(' ', Qt::SkipEmptyParts);
    CInstallCommand command(words.value(0));
    command.words(words.mid(1));
    return command;
}

CInstallCommand &CInstallCommand::word(const QString &word)
{
    m_arguments << word;
    m_text += ' ' + word;
    return *this;
}

CInstallCommand &CInstallCommand::words(const QStringList &words)
{
    for (const QString &each : words)
        word(each);
    return *this;
}

CInstallCommand &CInstallCommand::value(const QString &value)
{
    m_arguments << value;
    m_text += ' ' + CGlobal::shellQuote(value);
    return *this;
}

CInstallCommand &CInstallCommand::values(const QStringList &values)
{
    for (const QString &each : values)
        value(each);
    return *this;
}

CInstallCommand &CInstallCommand::option(const QString &option, const QString &value)
{
    m_arguments << option + value;
    m_text += ' ' + option + CGlobal::shellQuote(value);
    return *this;
}

QString CInstallCommand::textWithLog(const QString &outputLog, bool append) const
{
    return m_text + (append ? " >> " : " > ") + CGlobal::shellQuote(outputLog) + " 2>&1";
}

int CInstallCommand::run(const QString &workingDir, CGlobal::OutputStreams &streams) const
{
    int status = kNotStarted;
    // The -1 sets no time limit. After a failed start the status is set again, whatever the call
    // left in it.
    if (!CGlobal::runProcessStreamed(workingDir, m_program, m_arguments, streams, status, -1)) {
        TLOG(LOG_ERROR, QString("Unable to start the command %1").arg(m_text));
        status = kNotStarted;
    }
    TLOG(LOG_INFO, QString("The operation return code is : (%1)").arg(status));
    return status;
}

int CInstallCommand::run(const QString &workingDir, QString *output) const
{
    CStreamTail merged(kReadOutputBytes);
    CGlobal::OutputStreams streams(merged);
    const int status = run(workingDir, streams);
    // A listing is read whole or not at all: its end alone could be read as another answer.
    if (merged.isWhole()) {
        *output = QString::fromUtf8(merged.bytes());
    } else {
        TLOG(LOG_ERROR, QString("The output of %1 is longer than %2 bytes and is not read")
                            .arg(m_text)
                            .arg(kReadOutputBytes));
        // The status is still returned as it came, so a caller can see 0 together with an empty
        // output.
        output->clear();
    }
    return status;
}

int CInstallCommand::runToLog(const QString &workingDir, const QString &outputLog, bool append) const
{
    CStreamTail tail(kLoggedTailBytes);
    CGlobal::OutputStreams streams(tail);
    streams.logPath = outputLog;
    streams.appendLog = append;
    const int status = run(workingDir, streams);
    // A failed log write leaves the status alone; a caller that needs the log finds out when
    // reading it.
    if (!streams.logWritten)
        TLOG(LOG_ERROR, QString("Unable to write the output of %1 to %2").arg(m_text, outputLog));
    return status;
}
