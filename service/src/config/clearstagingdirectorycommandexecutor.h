#pragma once

#include "commandexecutor.h"
#include "stagingdirectorysettings.h"

#include <QString>

// CLEARSTAGING, and the same step inside other commands: empties the staging directory and
// moves a setting that still names the legacy layout's staging directory to the current one.
class CClearStagingDirectoryCommandExecutor : public CCommandExecutor
{
public:
    using Settings = CStagingDirectorySettings;

    // allowStaged: the request state "Staged" does not refuse the clear;
    // queuedUpdateMode: no request state refuses it.
    CClearStagingDirectoryCommandExecutor(bool autoMode, bool silent, CTamselMetadataInterface *metadata,
                                          Settings *settings, bool allowStaged, bool queuedUpdateMode);

    // 0 when the directory is empty afterwards or did not exist; 1 when refused or failed.
    int execute() override;
    bool isCommandAllowed() override;

private:
    QString currentStagingDirectory();

    Settings *m_settings;
    bool m_allowStaged;
    bool m_queuedUpdateMode;
};
