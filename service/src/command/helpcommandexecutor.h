#pragma once

#include "commandexecutor.h"

// HELP: a banner, then the help text installed beside the program.
class CHelpCommandExecutor : public CCommandExecutor
{
public:
    CHelpCommandExecutor(bool autoMode, bool silent, CTamselMetadataInterface *metadata);

    int execute() override;
    bool isCommandAllowed() override { return true; }
};
