#pragma once

#include <QString>
#include <QStringList>

#include "hintent.h"
#include "pagereads.h"

// What the status report reads: the agent's named values by namespace tag or store class
// name and key, and the few answers of the namespace layer and the controller it shows.
class CReportSource
{
public:
    virtual ~CReportSource() = default;

    virtual QString getString(const QString &tag, const QString &key) = 0;
    virtual int getInt(const QString &tag, const QString &key) = 0;
    virtual bool getBool(const QString &tag, const QString &key) = 0;
    // A null pointer when the record does not exist.
    virtual HSharedPtr getHIntent(const QString &tag, const QString &key) = 0;
    virtual HIntentList getHIntentList(const QString &tag, const QString &key) = 0;
    virtual bool hasKey(const QString &tag, const QString &key) = 0;

    virtual bool isManagedByTavrik() = 0;
    // The controller's current date-time; empty when it cannot be read.
    virtual QString getOstrelDateTime() = 0;
    // The update mode the namespace layer last determined; asks nothing of the controller.
    virtual int getLastUpdateMode() = 0;
    virtual bool isOstrelQueuedUpdateMode() = 0;
    virtual bool hasDowngradeRewriteMembers() = 0;
    // Controller answers; 0 is success.
    virtual int getOstrelSecurityState(QString &state) = 0;
    virtual int getCertificateAuthenticationSettings(bool &certificateLogin, bool &strictMode) = 0;
    virtual bool isServiceProcessRunning() = 0;
    // How this command's reads of the agent's pages went.
    virtual PageReads pageReads() = 0;
    // A change of the agent's pages is kept on this host because the controller did not take it.
    virtual bool holdsUnpublishedChanges() const { return false; }
    // How this command's reads of the task queue went.
    virtual PageReads queueReads() { return PageReads::Read; }
    // The directory of the program; the agent's registry lives in "../data" beside it.
    virtual QString applicationDirectory() = 0;
};
