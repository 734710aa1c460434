#pragma once

#include "commandexecutor.h"
#include "setcommandexecutor.h"
#include "tamselmetadatainterface.h"

#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <functional>

class CJexAdapter;

// IMPORTCONFIGFROMBUNDRA: during the agent's own self-update, the settings file of its package
// in the bundle, read where it lies on the attached bundle and applied through the set executor.
class CImportConfigFromBundraCommandExecutor : public CCommandExecutor
{
public:
    // The command takes no parameters.
    CImportConfigFromBundraCommandExecutor(bool autoMode, bool silent, CTamselMetadataInterface *metadata,
                                           CJexAdapter *adapter, QSharedPointer<CSetCommandExecutor> setExecutor);

    // 1 when refused, the mounter's code when the bundle cannot be attached, else 0 or the set
    // executor's result; a missing or unreadable settings file still gives 0.
    int execute() override;
    bool isCommandAllowed() override;

    // The settings file of the agent's package below the first mount path holding a package
    // directory; empty when there is none.
    static QString findConfigFile(const QStringList &mountPaths);

    // The waits of the bundle's attachment.
    void setSleepFunction(std::function<int(int)> sleep) { m_sleep = std::move(sleep); }

private:
    // Every read goes through this copy, taken when the command was built.
    CTamselMetadataInterface m_metadataCopy;
    CJexAdapter *m_jexAdapter;
    QSharedPointer<CSetCommandExecutor> m_setExecutor;
    std::function<int(int)> m_sleep;
};
