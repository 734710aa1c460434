#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include "hintent.h"

class CCommand;
class CTamselMetadataInterface;

// Why an empty line, or the service's own start argument typed by no one, is refused.
inline const QString NO_COMMAND_GIVEN = QStringLiteral("No command was given");

// Turns one command line into a validated command object.
class CCommandLineParser
{
public:
    explicit CCommandLineParser(CTamselMetadataInterface *metadata);
    ~CCommandLineParser();

    // A line from one text; its words count as its arguments.
    bool parse(const QString &commandLine);
    // The arguments joined by single blanks make the line.
    bool parse(const QStringList &arguments);
    // The last accepted command object, or null.
    HSharedPtr getCommand() const;
    // Why the last line was refused, for the person who typed it; empty when the refusal has
    // printed its own message.
    QString rejection() const;

private:
    CCommandLineParser(const CCommandLineParser &) = delete;
    CCommandLineParser &operator=(const CCommandLineParser &) = delete;
    void initKeywordTable();
    // loggedLine: the line with credentials masked, as it may be logged.
    bool parseSingleCommand(const QString &commandLine, const QString &loggedLine);

    CTamselMetadataInterface *m_metadata;
    CCommand *m_command = nullptr;
    QHash<QString, int> m_keywordTable;
    QString m_rejection;
};
