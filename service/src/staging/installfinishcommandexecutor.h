#pragma once

#include "commandexecutor.h"
#include "recoverymarker.h"

#include <QSharedPointer>
#include <QString>

class CCommandClock;
class CInstallationSupport;
class CJexAdapter;
class CJexInterface;
class CKestrinSystemInventoryNS;

// DEPLOYFINISH, run after the agent started again: restores the saved configuration and removes
// the recovery marker, then finishes a deploy whose engine outlived the agent, completes the
// agent's own self-update, or hands over to the queued road.
class CInstallFinishCommandExecutor : public CCommandExecutor
{
public:
    static const int kEngineTimeoutMs = 21600000;
    static const int kOfflineEngineTimeoutMs = 3600000;
    static const int kEnginePollMs = 10000;

    CInstallFinishCommandExecutor(bool autoMode, bool silent, CTamselMetadataInterface *metadata,
                                  CJexAdapter *restAdapter, CJexInterface *jexInterface,
                                  QSharedPointer<CCommandExecutor> rebootExecutor,
                                  QSharedPointer<CCommandExecutor> registerExecutor,
                                  QSharedPointer<CCommandExecutor> verifyExecutor,
                                  QSharedPointer<CCommandExecutor> registerProviderExecutor,
                                  QSharedPointer<CCommandExecutor> deployExecutor, const QString &returnCode,
                                  bool initialise, bool rebootAfterDeploy, bool tarnelMode,
                                  QSharedPointer<CInstallationSupport> support);

    int execute() override;
    bool isCommandAllowed() override { return true; }

    const QString &returnCode() const { return m_returnCode; }
    bool initialises() const { return m_initialise; }
    const QSharedPointer<CCommandExecutor> &deployExecutor() const { return m_deployExecutor; }

    // The engine wait's clock; tests shorten it.
    void setClock(CCommandClock *clock) { m_clock = clock; }

private:
    bool performInstallInitialisation();
    int finishRequest();
    // The deploy the recovery marker tells of, or what the store tells of one without it.
    CRecoveryMarker interruptedDeploy() const;
    // Ends the engine the marker records unless it is the deploy's install; false (said on the
    // console) when it could not be ended.
    bool endOutlivedEngine();
    int failInterruptedDeploy();
    int waitForEngineAndFinishDeploy();
    // After the engine ended: its outcome recorded as the deploy executor records it.
    int finishAfterEngine(bool newerBuild);
    // No engine to wait for (none recorded, or it is gone).
    int finishWithoutEngine(bool newerBuild);
    void removeStagingDirectoryLock();
    // Waits while the run the marker records lives, within the limit; true when it ended within it.
    bool waitWhileRunning(const CRecoveryMarker &marker, qint64 timeoutMs, const char *waiting);
    // The self-update's package tool, recorded and still at work, waited for within the install's limit.
    void waitForPackageTool(const CRecoveryMarker &marker);
    // True when the agent's own package was installed; otherwise the request is failed.
    bool updateSelfUpdateStatus();
    // The one line of a finish that found nothing interrupted; 1.
    int reportNothingToFinish();
    void updateTamselStatus(CKestrinSystemInventoryNS &inventory, bool installed);
    int importIfPresent(const QString &path, const char *what);

    CJexAdapter *m_restAdapter;
    CJexInterface *m_jexInterface;
    QSharedPointer<CCommandExecutor> m_rebootExecutor;
    QSharedPointer<CCommandExecutor> m_registerExecutor;
    QSharedPointer<CCommandExecutor> m_verifyExecutor;
    QSharedPointer<CCommandExecutor> m_registerProviderExecutor;
    QSharedPointer<CCommandExecutor> m_deployExecutor;
    QSharedPointer<CInstallationSupport> m_support;
    QString m_returnCode;
    bool m_initialise;
    bool m_rebootAfterDeploy;
    bool m_tarnelMode;
    // False when the recovery of a stage cut before its "Staging" could not publish the failure:
    // the recovery file stays for the next start.
    bool m_requestSettled = true;
    CCommandClock *m_clock;
};
