/*
 * Declares a process-wide singleton that lends connections by shared pointer and keeps the idle
 * ones in m_free. The private constructor and deleted copies leave getInstance as the way to reach
 * it, and initialize supplies the path before anything is borrowed.
 */
#pragma once

#include <QList>
#include <QMutex>
#include <QSharedPointer>
#include <QString>

class CDBConnection;

// The process's connections to one database file; idle ones are reused oldest first.
class CDBConnectionPool
{
public:
    virtual ~CDBConnectionPool();

    static CDBConnectionPool *getInstance();

    void initialize(const QString &path);
    QSharedPointer<CDBConnection> getConnection();
    void releaseConnection(QSharedPointer<CDBConnection> connection, bool discard);
    void reset();

    static void printSQLiteStatistics();

private:
    CDBConnectionPool();
    CDBConnectionPool(const CDBConnectionPool &) = delete;
    CDBConnectionPool &operator=(const CDBConnectionPool &) = delete;

    bool enableWalJournal();

    QList<QSharedPointer<CDBConnection>> m_free;
    QString m_path;
    bool m_walConfirmed = false;
    QMutex m_mutex;
};
