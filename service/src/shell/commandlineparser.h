#pragma once

#include <QHash>
#include <QString>

#include "hintent.h"

class CCommand;
class CTamselMetadataInterface;

// Turns one command line into a validated command object.
class CCommandLineParser
{
public:
    explicit CCommandLineParser(CTamselMetadataInterface *metadata);
    ~CCommandLineParser();

    bool parse(const QString &commandLine);
    bool parseSingleCommand(const QString &commandLine);
    // The last accepted command object, or null.
    HSharedPtr getCommand() const;

private:
    CCommandLineParser(const CCommandLineParser &) = delete;
    CCommandLineParser &operator=(const CCommandLineParser &) = delete;
    void initKeywordTable();

    CTamselMetadataInterface *m_metadata;
    CCommand *m_command = nullptr;
    QHash<QString, int> m_keywordTable;
};
