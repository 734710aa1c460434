#pragma once

#include "commandexecutor.h"
#include "kestrinservicemanager.h"
#include "tamselmetadatainterface.h"

#include <QDateTime>
#include <QSharedPointer>

// VERIFY, and the last step of a deploy: after the reboot, checks that the engine and the staged
// components are complete, lets the engine confirm the installed versions, and moves the request
// to "Activated" or "ActivateFailed".
class CVerifyCommandExecutor : public CCommandExecutor
{
public:
    // forceFlag: verify at once, without looking for a reboot; forceActivation: mark the request
    // activated without any check.
    CVerifyCommandExecutor(bool autoMode, bool silent, CTamselMetadataInterface *metadata,
                           QSharedPointer<CCommandExecutor> deregisterExecutor,
                           CKestrinServiceManagerSharedPtr serviceManager, bool forceFlag, bool forceActivation);

    // 34 activated; 15 refused; 74 or 76 activation failed; else the service status or the
    // deregistration's result.
    int execute() override;
    bool isCommandAllowed() override;

private:
    enum class Reboot { Detected, NotDetected, DetectionFailed };

    int deregisterOnDemandService(const QString &mode, int status, int result);
    Reboot detectReboot(QDateTime &currentBoot);
    // The staged files' and the engine's checks, then the activation; sets newerBuild.
    int verifyAndActivate(const QString &stagingDirectory, bool &newerBuild);
    void updateActivationResults(bool trusted, bool newerBuild, const QString &stagingDirectory);
    int forceActivation(int result);
    void finishVerification(const QDateTime &currentBoot);
    void tail(const QString &stagingDirectory, bool newerBuild);

    // Every read and write of this command goes through this copy.
    CTamselMetadataInterface m_metadataCopy;
    CKestrinServiceManagerSharedPtr m_serviceManager;
    QSharedPointer<CCommandExecutor> m_deregisterExecutor;
    bool m_forceflag;
    bool m_forceActivation;
};
