#pragma once

#include "commandexecutor.h"

#include <QSharedPointer>
#include <QString>

class CSecurityUtilityLinux;

// IMPORTKEYS: package-signing public keys from a directory into the rpm key database, through
// the security utility, which also records the keys it added.
class CImportKeysCommandExecutor : public CCommandExecutor
{
public:
    CImportKeysCommandExecutor(bool autoMode, bool silent, CTamselMetadataInterface *metadata,
                               QSharedPointer<CSecurityUtilityLinux> security, const HIntentList &parameters);

    // 1 when refused, else the security utility's result.
    int execute() override;
    // False without a key directory or while an installation runs; takes the key directory.
    bool isCommandAllowed() override;

private:
    QSharedPointer<CSecurityUtilityLinux> m_security;
    HIntentList m_parameters;
    QString m_keyDirectory;
};
