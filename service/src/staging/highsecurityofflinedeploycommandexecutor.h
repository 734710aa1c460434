#pragma once

#include "commandexecutor.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// DEPLOY offlinehighsecurity: without the controller and the update engine, applies the steps of
// the install set on a USB medium in their order, with the components taken from the boot
// media; everything it says goes to the log. Allowed in the offline mode only.
class CHighSecurityOfflineDeployCommandExecutor : public CCommandExecutor
{
public:
    // One step of the install set the agent takes.
    struct InstallSetEntry {
        QString filename;
        QString executionParameters;
        qint64 waitTimeSeconds = 0;
    };

    static const int kCopyTimeoutMs = 7200000;
    // The longest pause after a step (one day); a longer WaitTimeSeconds waits this long.
    static constexpr qint64 kLongestWaitSeconds = 86400;

    CHighSecurityOfflineDeployCommandExecutor(bool autoMode, bool silent, CTamselMetadataInterface *metadata,
                                              bool offline);

    // 1 in every case.
    int execute() override;
    bool isCommandAllowed() override;

    // The steps of an install set's text the agent takes, in order; none for text that is not
    // an install set.
    static QList<InstallSetEntry> parseInstallSet(const QString &text);
    static void readInstallSet(const QString &path, QList<InstallSetEntry> &entries);
    static void deployComponent(const QString &stagingDirectory, const QString &filename,
                                const QStringList &parameters);

    // The pause after a step; tests replace it.
    using SleepFunction = std::function<void(int ms)>;
    void setSleepFunction(SleepFunction sleep) { m_sleep = std::move(sleep); }

    bool offline() const { return m_offline; }

private:
    static bool copyComponents(const QList<InstallSetEntry> &entries);

    bool m_offline;
    SleepFunction m_sleep;
};
