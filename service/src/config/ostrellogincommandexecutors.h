#pragma once

#include "commandexecutor.h"

#include <QList>
#include <QSharedPointer>

class CJexAdapter;

// ADDCERTIFICATE: a certificate login to the controller, stored only once a test login with it
// works.
class CAddCertificateCommandExecutor : public CCommandExecutor
{
public:
    CAddCertificateCommandExecutor(bool autoMode, bool silent, CTamselMetadataInterface *metadata,
                                   CJexAdapter *adapter, const HIntentList &parameters);

    // 15 refused; 1 a file missing, the test login failed or the store failed; 0 stored.
    int execute() override;
    // The controller must be of generation 5 or later with firmware 2.10 or later.
    bool isCommandAllowed() override;

private:
    // Shows the file's absence as an error; true when it exists.
    bool isPresent(const QString &path);

    CJexAdapter *m_jexAdapter;
    HIntentList m_parameters;
    QString m_certificatePath;
    QString m_privateKeyPath;
    // Handed to the adapter only, never shown or logged.
    QString m_keyPassPhrase;
};

// CLEARCERTIFICATE: forgets the stored certificate login.
class CDeleteCertificateCommandExecutor : public CCommandExecutor
{
public:
    CDeleteCertificateCommandExecutor(bool autoMode, bool silent, CTamselMetadataInterface *metadata,
                                      CJexAdapter *adapter);

    // 0 removed, 1 not.
    int execute() override;

private:
    CJexAdapter *m_jexAdapter;
};

// CLEAROSTRELCREDS: forgets the stored user name and password.
class CClearOstrelCredsCommandExecutor : public CCommandExecutor
{
public:
    CClearOstrelCredsCommandExecutor(bool autoMode, bool silent, CTamselMetadataInterface *metadata);

    // 0 removed, 1 not.
    int execute() override;
};
