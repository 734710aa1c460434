#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class CJexAdapter;

// Makes a bundle ISO given by URI visible in the host's file system through the controller's
// virtual media, and finds the USB-attached medium holding a given file. Lives for one operation.
class CIsoMounter
{
public:
    explicit CIsoMounter(CJexAdapter *jexAdapter);
    ~CIsoMounter();

    // 0 with the mount paths to use; RestResult::kMediaBusy when the controller's virtual media is busy; else a failure code.
    int mountIso(const QString &isoUri, QStringList *mountPaths, const QString &mediaKind);
    // The eject's result; a medium this object mounted itself is unmounted first.
    int dismountIso(const QString &mediaKind);

    // True when a USB mount point exists; mountPoint is then the first one holding a file
    // matching nameFilters, or empty when none does.
    static bool findUsbMountPoint(QString *mountPoint, const QStringList &nameFilters);

    // The mount points of a "mount" listing (the third blank-separated field of each line), in
    // order; with a lineFilter only those of lines containing it.
    static QStringList parseMountPoints(const QByteArray &listing, const QString &lineFilter = QString());

    // The waits for the host to notice a medium; the event-friendly sleep of the application.
    void setSleepFunction(std::function<int(int)> sleep) { m_sleep = std::move(sleep); }

private:
    void getMountPaths(int *count, QStringList *paths);
    int mountVirtualDvd(const QStringList &newDrives, QStringList *mountPaths, const QString &mediaKind);
    static bool readMountListing(QByteArray *listing);
    static QStringList getUsbMountPoints();
    static QString findDirWithMatchingFiles(const QStringList &dirs, const QStringList &nameFilters);

    CJexAdapter *m_jexAdapter;
    int driveCountBeforeMount = 0;
    int driveCountAfterMount = 0;
    QStringList drivesBeforeMount;
    QStringList drivesAfterMount;
    bool m_mountedLocally = false;
    std::function<int(int)> m_sleep;
};
