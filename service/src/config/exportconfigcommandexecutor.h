#pragma once

#include "commandexecutor.h"
#include "setoptionvalue.h"

#include <QString>

// EXPORTCONFIG and the settings backups: writes the agent's settings as a settings file and
// lists them; a full backup adds the internal request state and the system inventory file.
class CExportConfigCommandExecutor : public CCommandExecutor
{
public:
    // parameters: the first one, when named "FILENAME", names the target file.
    CExportConfigCommandExecutor(bool autoMode, bool silent, bool backupMode, CTamselMetadataInterface *metadata,
                                 const HIntentList &parameters, bool exportAll);

    // 0 when the settings file was written, 1 when it could not be; the inventory never counts.
    int execute() override;
    bool isCommandAllowed() override { return true; }

    // The system inventory as "ExportedSystemInventoryData.json" in the staging directory; 0 when
    // written, 1 when the directory is missing or the file cannot be written.
    int exportSystemInventory();

private:
    QString targetFileName() const;
    QString internalSection();
    bool isSubOperationVersion();
    // Appends the entry to the file text and, with a label, its row to the listing.
    void addEntry(QString &file, QString &listing, const QString &key, const QString &label, const QString &value);
    QString flagList(const QString &child, const QList<OptionFlagWord> &flags, const char *errorText);

    bool m_backupMode;
    bool m_exportAll;
    HIntentList m_parameters;
};
