#pragma once

#include <QString>
#include <QStringList>

class CTamselMetadataInterface;

// Base of every command the agent carries out, on the command line or in the service.
class CCommandExecutor
{
public:
    CCommandExecutor(bool autoMode, bool silent, CTamselMetadataInterface *metadata);
    virtual ~CCommandExecutor() = default;

    virtual int execute() = 0;
    // Hooks a caller may set before execute(); executors that have no use for one ignore it.
    virtual void setResetServerTask(bool) {}
    virtual void setParameterList(const QStringList &) {}
    virtual void setRebootPermitted(bool) {}
    virtual bool isActivationRebootNeeded() { return false; }
    // Prints the text unless the executor is quiet, then logs it: type 0 INFO with the
    // audit type, 1 ERROR, 2 WARN; any other type is printed only.
    virtual void displayMessage(const QString &text, bool simplify, bool newline, int type, int auditType);
    virtual bool isCommandAllowed();

protected:
    bool m_autoMode;
    bool m_silent;
    CTamselMetadataInterface *m_metadata;
};
