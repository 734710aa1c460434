#pragma once

#include "commandexecutor.h"

#include <QSharedPointer>

class CInstallFinishCommandExecutor;
class CJexAdapter;

// Puts a request right that an agent left "Staging" or "Installing" when it stopped: a final
// state with a recovery message, a scheduled stage set back to wait for its retry, or an
// interrupted self-update handed to the deploy-finish executor.
class CRecoverCommandExecutor : public CCommandExecutor
{
public:
    enum RecoverCode {
        kNothingToDo = 28
    };

    CRecoverCommandExecutor(bool autoMode, bool silent, CTamselMetadataInterface *metadata, CJexAdapter *restAdapter,
                            QSharedPointer<CInstallFinishCommandExecutor> deployFinishExecutor);

    int execute() override;
    bool isCommandAllowed() override { return true; }

    const QSharedPointer<CInstallFinishCommandExecutor> &deployFinishExecutor() const { return m_deployFinishExecutor; }

    // A stage whose process is gone: the medium detached, the request failed or set back to its
    // scheduled retry.
    int recoverStaging();
    // The medium a stage brought in, detached on the controller.
    void dismountBundle();

private:
    int recoverInstalling(bool selfUpdate, const QString &stagingDirectory);
    int publishRecovered(const QString &state, int code, const QList<int> &additionalCodes);

    CJexAdapter *m_restAdapter;
    QSharedPointer<CInstallFinishCommandExecutor> m_deployFinishExecutor;
};
