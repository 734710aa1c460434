#pragma once

#include <functional>

#include <QString>
#include <QStringList>

#include "commandexecutor.h"

class CJexAdapter;
class CReportSource;

// STATUS outside the controller-queued modes: the full report, or with "serversettings" the
// short form (a controller in a higher security state) or the manager page.
class CStatusCommandExecutor : public CCommandExecutor
{
public:
    // True when a USB mount point exists; the mount point is the first holding a file that
    // matches a filter, else empty.
    using UsbMountFinder = std::function<bool(QString *mountPoint, const QStringList &nameFilters)>;

    CStatusCommandExecutor(bool autoMode, bool silent, CReportSource *source, CJexAdapter *adapter, bool tarnel,
                           bool serverSettings, UsbMountFinder findUsbMountPoint);

    int execute() override;
    bool isCommandAllowed() override { return true; }

private:
    void printShortStatus();
    int printServerSettingsStatus();

    CReportSource *m_source;
    CJexAdapter *m_adapter;
    bool m_tarnel;
    bool m_serverSettings;
    UsbMountFinder m_findUsbMountPoint;
};
