#pragma once

#include "installationsupport.h"

class CJexAdapter;
class CJexInterface;
class CTamselMetadataInterface;

// The deploy road's view of the application: its settings backups, the mode change and the
// queued road, over the interfaces of one factory.
class CApplicationInstallationSupport : public CInstallationSupport
{
public:
    CApplicationInstallationSupport(CTamselMetadataInterface *metadata, CJexAdapter *adapter,
                                    CJexInterface *jexInterface, bool quiet, bool tarnelMode);

    int exportInstallingBackup() override;
    void importInstallingBackup() override;
    int importSettingsFromBackup(const QString &path) override;
    void setModeToAutoStage() override;
    int runOstrelQueuedUpdate(const QString &returnCode) override;

private:
    CTamselMetadataInterface *m_metadata;
    CJexAdapter *m_adapter;
    CJexInterface *m_jexInterface;
    bool m_quiet;
    bool m_tarnelMode;
};
