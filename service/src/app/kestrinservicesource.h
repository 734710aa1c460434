#pragma once

#include "hintent.h"
#include "kestrinsupportsource.h"

#include <QSharedPointer>

class CCommandExecutor;
class CServiceClock;

// What the service loop and its automatic run ask of the application beyond the support
// operations: the loop's clock, the store, the controller syncs of the metadata interface,
// the recovery and migration steps and the deploy executor.
class CKestrinServiceSource : public CKestrinSupportSource
{
public:
    virtual CServiceClock &clock() = 0;
    virtual void runAutomode() = 0;
    virtual void initStoreFromDefaultSchemas() = 0;
    // The service log is started again, so a log past its size limit continues in a new file.
    virtual void restartServiceLogger() = 0;
    virtual void reloginIfNeeded() = 0;
    virtual int recoverInitialisation() = 0;
    virtual void migrateProvider(bool quiet) = 0;

    virtual HSharedPtr getHIntent(const QString &tag, const QString &key) = 0;
    virtual int setHIntent(const QString &tag, const QString &key, const HSharedPtr &value) = 0;
    virtual void validateStagingDirectory() = 0;
    virtual int syncFromJex(bool agent, bool manager, bool taskQueue, bool requestor) = 0;
    virtual int getUpdateMode() = 0;
    virtual bool isScheduleDeployPending() = 0;
    virtual bool isTarnelMode() = 0;
    virtual int syncTaskSettingsFromPelorn() = 0;
    virtual int syncPelornToKestrin(bool trackState) = 0;
    virtual int resetRequest() = 0;
    // The automatic run's deploy command in its queued-update form, printing nothing; false
    // when the factory refused it.
    virtual bool createAutoDeployExecutor(int commandIndex, QSharedPointer<CCommandExecutor> *executor) = 0;
};
