/*
 * Answers two queries with displayMessage: the agent's version, and whether a self-update is
 * running. Neither execute looks at the result of isCommandAllowed, which is true for both
 * classes.
 */
#include "querycommandexecutors.h"

#include "globalconstants.h"
#include "namespaceconstants.h"
#include "reportsource.h"

CVersionCommandExecutor::CVersionCommandExecutor(bool autoMode, bool silent, CTamselMetadataInterface *metadata,
                                                 bool versionOnly)
    : CCommandExecutor(autoMode, silent, metadata), m_versionOnly(versionOnly)
{
}

int CVersionCommandExecutor::execute()
{
    isCommandAllowed();
    // The bare form prints the version string alone; the long form puts the notice and product
    // name around it.
    if (!m_versionOnly) {
        displayMessage("Copyright Norvale. All rights reserved.", true, true, 0, 0);
        displayMessage(QString("%1 version %2").arg("Integrated Tamsel", TAMSEL_VERSION), true, true, 0, 0);
        return 0;
    }
    displayMessage(TAMSEL_VERSION, true, true, 0, 0);
    return 0;
}

CIsSelfUpdateCommandExecutor::CIsSelfUpdateCommandExecutor(bool autoMode, bool silent, CReportSource *source)
    : CCommandExecutor(autoMode, silent, nullptr), m_source(source)
{
}

int CIsSelfUpdateCommandExecutor::execute()
{
    isCommandAllowed();
    // Read from the source at each call, so the answer is not cached between calls.
    displayMessage(m_source->getBool(NS_TAMSEL, "IsSelfUpdate") ? "yes" : "no", true, true, 0, 0);
    return 1;
}
