#pragma once

#include <QDir>
#include <QObject>
#include <QString>
#include <QStringList>

// The database step of start-up and of "-migratedb": carries the controller-details
// record from an earlier installation's database or version directory into its
// metadata file and stamps it with this version.
class CMigrationSequence : public QObject
{
    Q_OBJECT

public:
    CMigrationSequence();
    ~CMigrationSequence() override;

    int initializeDatabase();
    int migrateDatabase();

private:
    bool isVersionBelow270(const QString &version) const;
    bool isMigrationAllowed(const QString &current, const QString &previous) const;
    QStringList findVersionDirectories(const QDir &directory, const QString &fileName) const;
    QString getPreviousVersionDirectory(const QStringList &candidates) const;
    QString getLatestVersionDirectory(const QStringList &candidates) const;

    QString m_version;
    QDir m_directory;
};
