#pragma once

#include "commandexecutor.h"
#include "kestrinservicemanager.h"
#include "serviceclock.h"

#include <QSharedPointer>

// REGISTER, and the registration step of other commands: registers the agent's service with
// the host when it is not registered yet, then starts it through the start executor.
class CRegisterCommandExecutor : public CCommandExecutor
{
public:
    // ignoreMode: register in every mode; registerOnly: never start. Throws
    // std::runtime_error when serviceManager is null.
    CRegisterCommandExecutor(bool autoMode, bool silent, CKestrinServiceManagerSharedPtr serviceManager,
                             QSharedPointer<CCommandExecutor> startExecutor, const QString &applicationFilePath,
                             CTamselMetadataInterface *metadata, bool ignoreMode, bool registerOnly,
                             CCommandClock &clock = CCommandClock::system());

    // 0 success; 15 refused; else the failing service-manager or start result.
    int execute() override;
    bool isCommandAllowed() override;

private:
    int registerAndStart();
    int start();
    void makeStagingDirectory();

    CKestrinServiceManagerSharedPtr m_serviceManager;
    QSharedPointer<CCommandExecutor> m_startExecutor;
    QString m_applicationFilePath;
    CTamselMetadataInterface *m_metadataInterface;
    bool m_ostrelAccessible;
    bool m_ignoreMode;
    bool m_registerOnly;
    CCommandClock *m_clock;
};
