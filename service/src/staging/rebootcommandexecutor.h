#pragma once

#include "commandexecutor.h"

#include <QString>
#include <QStringList>

// ACTIVATE, and the reboot step of the deploy, deploy-finish and queued-update commands:
// decides whether the host may reboot now, applies the reboot options, and asks the host to
// reboot in 10 seconds.
class CRebootCommandExecutor : public CCommandExecutor
{
public:
    // callerManaged: a caller owns admission and the request state; an "OS Administrator"
    // request is then admitted by the reboot permission alone and no state is published here.
    CRebootCommandExecutor(bool autoMode, bool silent, CTamselMetadataInterface *metadata, bool promptAllowed,
                           bool callerManaged);

    int execute() override;
    // Once set, the reset-server override stays for the life of the object.
    void setResetServerTask(bool on) override;
    void setRebootPermitted(bool permitted) override;
    bool isCommandAllowed() override;

    bool performReboot(const QString &message, int delaySeconds);
    bool runRebootCommand(const QString &message, int delaySeconds);

private:
    bool operatorConfirms();
    // Publishes a state with no further messages; the publication's result.
    int publishState(const QString &state, int resultCode);
    // Runs esxcli with these arguments, both output streams into the log file; its exit status.
    int runHostCommand(const QStringList &arguments, const QString &logFile);
    void recordMaintenanceMode(const QString &stagingDirectory);

    CTamselMetadataInterface *m_metadataInterface;
    bool m_promptAllowed;
    bool m_callerManaged;
    bool m_rebootPermitted = true;
    bool m_resetServerTask = false;
    bool m_publishState = true;
};
