#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include "hintent.h"

class CCommand;
class CTamselMetadataInterface;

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

private:
    CCommandLineParser(const CCommandLineParser &) = delete;
    CCommandLineParser &operator=(const CCommandLineParser &) = delete;
    void initKeywordTable();
    // loggedLine: the line with credentials masked, as it may be logged.
    bool parseSingleCommand(const QString &commandLine, const QString &loggedLine);

    CTamselMetadataInterface *m_metadata;
    CCommand *m_command = nullptr;
    QHash<QString, int> m_keywordTable;
};
