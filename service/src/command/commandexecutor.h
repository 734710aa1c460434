#pragma once

#include "hintent.h"
#include "messageid.h"

#include <QList>
#include <QString>
#include <QStringList>

class CTamselMetadataInterface;

// Base of every command the agent carries out, on the command line or in the service.
class CCommandExecutor
{
public:
    // The result of a command its admission check turned away.
    static constexpr int kRefused = 15;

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

    // Publishes a request state with its message and up to ten message records, then hands
    // the request on to the infrastructure manager's page. The two lists may grow: the
    // published codes and their arguments are left in them. Returns resultCode when the code
    // has no message name, 1 when the state could not be written (the requested code would read
    // as the state reached), else the hand-on's result.
    int setStateAndMessage(const QString &requestStatus, int resultCode, QList<int> &additionalCodes,
                           bool skipActivatedDependencies, QList<QStringList> &messageArgs,
                           const QString &engineMessageId);
    // One progress message; splitArgs splits args at commas into several arguments.
    void setGranularStatus(int code, const QString &args, bool splitArgs);
    // 1 for an empty list or a failed write, else the hand-on's result.
    int setAdditionalMessages(const QList<int> &codes);

protected:
    // displayMessage with the line simplified and ended: information (with an audit category)
    // or error.
    void showInfo(const QString &text, int auditType = 0);
    void showError(const QString &text);
    // The audit record of a command's outcome, when the process has a logger.
    static void raiseAuditEvent(const QString &text);

    bool m_autoMode;
    bool m_silent;
    CTamselMetadataInterface *m_metadata;

private:
    // Exactly ten records: the controller's last error id and the engine's id when present,
    // then one per code, then empty ones.
    static HIntentList buildAdditionalMessageList(QList<int> codes, QList<QStringList> messageArgs,
                                                  QString engineMessageId);
    void applyScheduleMissedRule(const QString &requestStatus, int resultCode, QList<int> &additionalCodes);
    void applyFailedDependencyRule(const QString &requestStatus, bool skipActivatedDependencies,
                                   QList<int> &additionalCodes, QList<QStringList> &messageArgs);
    void setInstallOrStageMode(const QString &requestStatus);
    int syncToPelorn();
};
