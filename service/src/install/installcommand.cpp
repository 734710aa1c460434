#include "installcommand.h"

#include "global.h"
#include "logger.h"

#include <QFile>

namespace {
const int kNotStarted = 127;
}

CInstallCommand::CInstallCommand(const QString &program, bool programIsValue)
    : m_program(program), m_text(programIsValue ? CGlobal::shellQuote(program) : program)
{
}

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

int CInstallCommand::run(const QString &workingDir, QString *output) const
{
    QByteArray merged;
    QByteArray unused;
    int status = kNotStarted;
    if (!CGlobal::runProcessMergedOutput(workingDir, m_program, m_arguments, merged, unused, -1, &status)) {
        TLOG(LOG_ERROR, QString("Unable to start the command %1").arg(m_text));
        status = kNotStarted;
    }
    TLOG(LOG_INFO, QString("The operation return code is : (%1)").arg(status));
    *output = QString::fromUtf8(merged);
    return status;
}

int CInstallCommand::runToLog(const QString &workingDir, const QString &outputLog, bool append) const
{
    QString output;
    const int status = run(workingDir, &output);
    QFile log(outputLog);
    const bool written =
        log.open(QIODevice::WriteOnly | QIODevice::Text | (append ? QIODevice::Append : QIODevice::Truncate)) &&
        log.write((output.isEmpty() ? output : output + '\n').toUtf8()) >= 0;
    if (!written)
        TLOG(LOG_ERROR, QString("Unable to write the output of %1 to %2").arg(m_text, outputLog));
    return status;
}
