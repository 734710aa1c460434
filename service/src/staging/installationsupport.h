#pragma once

#include <QString>

// What the deploy road needs of the application around it: the settings backups kept across an
// installation, the mode change and the hand-over to the queued road. The application shell
// provides it; the executors here only call it.
class CInstallationSupport
{
public:
    virtual ~CInstallationSupport() = default;

    // Writes the backup of the agent's settings that the engine run is bracketed by; 0 when written.
    virtual int exportInstallingBackup() = 0;
    // Restores that backup when the controller lost the agent's pages, and removes it once safe.
    virtual void importInstallingBackup() = 0;
    // The configuration import of one settings file; 0 when imported.
    virtual int importSettingsFromBackup(const QString &path) = 0;
    virtual void setModeToAutoStage() = 0;
    // The queued-update walk's result, 1 when its executor cannot be built.
    virtual int runOstrelQueuedUpdate(const QString &returnCode) = 0;
};
