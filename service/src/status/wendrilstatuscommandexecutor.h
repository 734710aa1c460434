#pragma once

#include <map>

#include <QString>
#include <QStringList>

#include "commandexecutor.h"
#include "hintent.h"

class CJexAdapter;
class CReportSource;

// STATUS in the controller-queued modes: the settings and status blocks, then an inventory of
// the controller's task queue matched with its component repository by file name.
class CWendrilStatusCommandExecutor : public CCommandExecutor
{
public:
    CWendrilStatusCommandExecutor(bool autoMode, bool silent, CReportSource *source, CJexAdapter *adapter,
                                  bool tarnel, bool serverSettings);

    int execute() override;
    bool isCommandAllowed() override { return true; }

private:
    // False when the collection could not be read.
    bool getExpandedUpdateTask();
    bool getExpandedComponentInfo();
    void printInventoryReport(bool repositoryRead);
    // The members of a collection read whole, none when the count is not positive; false when the
    // read fails or the collection holds no member list.
    bool readCollection(const QString &uri, const char *what, HIntentList &members);

    CReportSource *m_source;
    CJexAdapter *m_adapter;
    bool m_tarnel;
    bool m_serverSettings;
    int m_queuedCount = 0;
    int m_agentUpdatableCount = 0;
    int m_controllerUpdatableCount = 0;
    int m_uefiUpdatableCount = 0;
    int m_rebootRequired = 0;
    std::map<QString, HSharedPtr> m_components;
    QStringList m_fileNames;
};
