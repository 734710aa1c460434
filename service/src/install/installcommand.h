#pragma once

#include "global.h"

#include <QString>
#include <QStringList>

// One program with its arguments, run without a shell. Its text, the equivalent shell line
// with every outside value quoted, is what the log shows.
class CInstallCommand
{
public:
    // A program named by an outside value (a downloaded file) is quoted in the text.
    explicit CInstallCommand(const QString &program, bool programIsValue = false);
    // A command text of the agent's own: its first word is the program, the others are words.
    static CInstallCommand ofWords(const QString &text);

    // A word of the agent's own: an option or a subcommand.
    CInstallCommand &word(const QString &word);
    CInstallCommand &words(const QStringList &words);
    // A value from outside: a path, a name, a parameter of the controller.
    CInstallCommand &value(const QString &value);
    CInstallCommand &values(const QStringList &values);
    // One argument made of an option of the agent's own and an outside value: "--tmp=<path>".
    CInstallCommand &option(const QString &option, const QString &value);

    QString text() const { return m_text; }
    // The text with its output sent to outputLog.
    QString textWithLog(const QString &outputLog, bool append) const;

    // Runs it in workingDir (empty: the current one) and waits as long as it takes. The merged
    // output goes to *output (empty when longer than a listing could be); the result is the exit
    // status, -1 for a crash, 127 when it could not be started.
    int run(const QString &workingDir, QString *output) const;
    // As run, the merged output written or appended to outputLog as it comes, as "> LOG 2>&1"
    // leaves it (an ERROR record when it cannot be); only a bounded part of it is ever held.
    int runToLog(const QString &workingDir, const QString &outputLog, bool append) const;

private:
    int run(const QString &workingDir, CGlobal::OutputStreams &streams) const;

    QString m_program;
    QStringList m_arguments;
    QString m_text;
};
