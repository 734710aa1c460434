#pragma once

#include "commandexecutor.h"

// Reports a conflict between the two ways of requesting updates as a failed request state:
// 90, a legacy request beside the controller's task queue; 91, a filled task queue while
// queued updates are switched off.
class CErrorCommandExecutor : public CCommandExecutor
{
public:
    CErrorCommandExecutor(bool autoMode, bool silent, CTamselMetadataInterface *metadata, int errorCode);

    int execute() override;
    bool isCommandAllowed() override { return true; }

private:
    CTamselMetadataInterface *m_metadataInterface;
    int m_errorCode;
};
