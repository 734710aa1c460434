#include "registerprovidercommandexecutor.h"

#include "global.h"
#include "logger.h"
#include "tamselmetadatainterface.h"

CRegisterProviderCommandExecutor::CRegisterProviderCommandExecutor(bool autoMode, bool silent,
                                                                   CTamselMetadataInterface *metadata)
    : CCommandExecutor(autoMode, silent, metadata), m_metadataInterface(metadata)
{
}

int CRegisterProviderCommandExecutor::execute()
{
    isCommandAllowed();
    TLOG(LOG_INFO, "Performing provider registration");
    // Forced: the registration is made again even when the adapter already knows the agent.
    return m_metadataInterface->initializeJexNamespaces(true);
}
