#pragma once

#include <QHash>
#include <QString>

// Turns the console output of an install step into a result type and an update message
// identifier. Works on a text buffer only; it runs nothing itself.
class CEsxcliOutputParser
{
public:
    CEsxcliOutputParser();

    // Kind 0: esxcli console output; kind 1: a firmware installer's "Exit Status:" output.
    // 0 for a known kind (the outcome is read with getResult), 1 otherwise.
    int parse(const QString &text, int kind);
    // 1 and both untouched until a parse has run since construction or reset.
    int getResult(int *resultType, QString *messageId) const;
    void reset();
    void setResultFromReturnCode(int code, QString *messageId);
    // The display version of a key=value listing; the name goes out only when both were found.
    QString getComponentNameAndVersion(const QString &text, QString *name) const;

private:
    void parseExitStatus();
    void parseHeader();
    void parseBody();
    void interpretResult();
    void interpretInstallationResult();
    void setMessageIdFromType();
    void setUnrecognised(const QString &error);

    QString m_output;
    QString m_header;
    QHash<QString, int> m_headerTable;
    QHash<QString, QString> m_attributes;
    QString m_errorText;
    int m_resultType = 100;
    QString m_messageId;
    bool m_parsed = false;
};
