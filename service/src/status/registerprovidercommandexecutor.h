#pragma once

#include "commandexecutor.h"

// Registers the agent as the controller's provider again and republishes its namespaces; run
// by the deploy-finish and install chains only.
class CRegisterProviderCommandExecutor : public CCommandExecutor
{
public:
    CRegisterProviderCommandExecutor(bool autoMode, bool silent, CTamselMetadataInterface *metadata);

    int execute() override;
    bool isCommandAllowed() override { return true; }

private:
    CTamselMetadataInterface *m_metadataInterface;
};
