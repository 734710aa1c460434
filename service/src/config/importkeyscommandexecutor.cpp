/*
 * Imports package-signing keys from a directory given as a parameter. isCommandAllowed() does more
 * than check: it also stores the key directory that execute() then passes to the security utility,
 * so it has to run first. The utility's code is returned unchanged and picks the closing message.
 */
#include "importkeyscommandexecutor.h"

#include "command.h"
#include "securityutilitylinux.h"
#include "serviceconstants.h"
#include "tamselmetadatainterface.h"
#include "wordcompare.h"

CImportKeysCommandExecutor::CImportKeysCommandExecutor(bool autoMode, bool silent, CTamselMetadataInterface *metadata,
                                                       QSharedPointer<CSecurityUtilityLinux> security,
                                                       const HIntentList &parameters)
    : CCommandExecutor(autoMode, silent, metadata), m_security(std::move(security)), m_parameters(parameters)
{
}

bool CImportKeysCommandExecutor::isCommandAllowed()
{
    // The parameter's name is not looked at and the last non-empty value wins: "/a", "", "/b"
    // gives "/b".
    for (const HSharedPtr &parameter : m_parameters) {
        const QString value = parameterValue(parameter);
        if (!value.isEmpty())
            m_keyDirectory = value;
    }
    if (equalsIgnoringCase(m_metadata->getString(NS_SETTINGS, "RequestStatus"), "Installing")) {
        displayMessage("The Import of public keys has failed since the status is Installing.", true, true, 0, 0);
        return false;
    }
    // Without a value in the parameters the directory is empty and the command is refused.
    return !m_keyDirectory.isEmpty();
}

int CImportKeysCommandExecutor::execute()
{
    if (!isCommandAllowed()) {
        displayMessage("The Import of public keys has failed. The command was not structured correctly.", true, true,
                       0, 0);
        return 1;
    }
    const int result = m_security->importGpgKeys(m_keyDirectory, true);
    displayMessage(result != 0 ? "The Import of public keys has failed. Check Logs for more details."
                               : "The Import of the public keys has been successfully done.",
                   true, true, 0, 0);
    return result;
}
