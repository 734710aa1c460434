#pragma once

#include <QFile>
#include <QString>

#include "hintent.h"
#include "pagereads.h"

class CReportSource;

// The agent's status report: the status block, then the inventory of the last staging or
// the report of the last deployment, on the console or into a text file. Built on the
// stack for one report: construct, writeReport once, destroy.
class CReport
{
public:
    CReport(CReportSource *source, const QString &fileName, bool writeToFile);
    ~CReport();

    void writeReport(bool tarnel);

    void writeLine(const QString &text);
    void writeField(const QString &label, const QString &value);
    void writeStatusRow(const QString &label);
    QString getResolutionMessage(const QString &messageName, bool withMessage, bool fromStagingDirectory);

    void collectStatusValues(bool tarnel);
    void writeStatusBlock();
    bool getUserActionNeeded(bool tarnel, QString &text);

    bool loadInventory(bool withDeployFields);
    void writeInventoryReport(bool withDeployFields);
    void splitComponentsByType(const HIntentList &components, HIntentList &softwareList, HIntentList &firmwareList);
    void writeComponentSection(const QString &title, const HIntentList &components, bool withDeployFields);

    // A member as text: a string unchanged, a number in decimal, a bool as "true" or "false",
    // a missing member (or record) as the empty string.
    static QString memberText(const HSharedPtr &record, const QString &name);
    // The two-column line: the label dot-padded and the value blank-padded to 40, nothing cut.
    static QString fieldLine(const QString &label, const QString &value);
    // The line that heads a report of stored values after the page reads went as given; empty
    // when every page was read.
    static QString storedValuesNotice(PageReads reads);
    // The last BIOS and storage task states of a task-settings list (empty when none).
    static void taskStates(const HIntentList &tasks, QString &bios, QString &localStorage);
    // "Bios:..; LocalStorage:..; " with "N/A" for an empty state.
    static QString taskStateSummary(const QString &bios, const QString &localStorage);

private:
    void initStatusTable();
    QString statusValue(const QString &label) const;
    QString taskSummary(bool tarnel);
    void collectManagerRows();
    void collectInstallOptions();
    void collectOptionalComponents();
    void collectSchedule();
    void collectUserAction(bool tarnel);
    void collectCurrentOperation();
    void collectSecurityRows();
    bool messageRule(const HIntentList &messages, QString &text);
    QString registryText(const QString &messageId, const QStringList &arguments);
    static QString fillPlaceholders(QString text, const QStringList &arguments);
    void writeFailedDependencies(const HIntentList &records);

    CReportSource *m_metadataInterface;
    HSharedPtr m_statusTable;
    HSharedPtr m_inventoryTable;
    QString m_requestStatus;
    QString m_fileName;
    bool m_writeToFile;
    QFile m_file;
};
