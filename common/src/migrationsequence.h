#pragma once

#include "hintent.h"

#include <QDir>
#include <QHash>
#include <QObject>
#include <QPair>
#include <QSet>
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

    // Saves every object of the transfer list, each converted onto its class's stored table
    // layout, in a transaction of its own; false at the first that fails.
    bool transferObjects();
    // Appends every stored controller-details record, with its children, and keeps its layout;
    // returns 1.
    int loadDetailsFromDatabase(HIntentList &records);
    // The objects transferObjects saves.
    HIntentList &transferList() { return m_transferList; }

private:
    // A prototype with one member per column of the class's table (default values), also kept
    // in the per-class map; null, with an ERROR record, when the table has no columns.
    HSharedPtr readLayout(const QSharedPointer<CDBConnection> &connection, const QString &className);
    // The object on its class's stored layout, children included; null when a layout is missing.
    HIntentList readStoredObjects(const QSharedPointer<CDBConnection> &connection, const QString &className);
    // The stored rows one reading has read, by class and id.
    using RowsRead = QSet<QPair<QString, int>>;
    // Null too for a row this reading has read already.
    HSharedPtr readStoredObject(const QSharedPointer<CDBConnection> &connection, const QString &className, int id,
                                int depth, RowsRead &read);
    HSharedPtr convertToLayout(const QSharedPointer<CDBConnection> &connection, const HSharedPtr &object);

    bool isVersionBelow270(const QString &version) const;
    bool isMigrationAllowed(const QString &current, const QString &previous) const;
    QStringList findVersionDirectories(const QDir &directory, const QString &fileName) const;
    QString getPreviousVersionDirectory(const QStringList &candidates) const;
    QString getLatestVersionDirectory(const QStringList &candidates) const;

    QString m_version;
    QDir m_directory;
    HIntentList m_transferList;
    QHash<QString, HSharedPtr> m_layouts;
};
