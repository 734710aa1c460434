#pragma once

#include "commandexecutor.h"
#include "setcommandexecutor.h"

#include <QHash>
#include <QSharedPointer>
#include <QString>

#include <optional>

class CKestrinSystemInventoryNS;

#include "configfile.h"

// The value check of a settings file's reader: SET's own, quiet or printing its refusal.
CConfigFile::ValueTest setOptionValueTest(bool quiet);

// Shows that the request state refuses an import.
void showImportRefusal(CCommandExecutor &shower, const QString &requestStatus);

// Reads one of the agent's own settings backups: false when it cannot be read or was cut short.
bool readSettingsBackup(const QString &path, HIntentList &parameters);

// Reads a settings file and has the set executor apply it: nullopt (with the error shown) when
// the file cannot be read, when nothing is applied, else the set executor's result. A baseline
// address written masked is left out, so the stored one stays. An own backup must be whole.
std::optional<int> importSettingsFile(CCommandExecutor &shower, CSetCommandExecutor &set, const QString &path,
                                      bool quietValueTest, bool ownBackup);

// IMPORTCONFIG and the backup imports: the settings of a settings file through the set executor
// and, in the import-everything mode or during a self-update, the exported system inventory.
class CImportConfigCommandExecutor : public CCommandExecutor
{
public:
    CImportConfigCommandExecutor(bool autoMode, bool silent, CTamselMetadataInterface *metadata,
                                 const HIntentList &parameters, QSharedPointer<CSetCommandExecutor> setExecutor,
                                 bool importEverything, bool tarnelMode);

    // 1 when refused or the file is missing or unreadable, else the set executor's result; the
    // inventory never counts.
    int execute() override;
    bool isCommandAllowed() override;

    // Fills the record from "ExportedSystemInventoryData.json" in the staging directory; 0 on success.
    int importSystemInventory(CKestrinSystemInventoryNS &inventory);

private:
    QString fileName() const;
    // One of the files the agent writes its settings backups to.
    bool isOwnSettingsBackup(const QString &path) const;
    void restoreSystemInventory();

    HIntentList m_parameters;
    QSharedPointer<CSetCommandExecutor> m_setExecutor;
    bool m_importEverything;
    bool m_tarnelMode;
};
