/*
 * Declares a non-copyable holder for one sqlite3 handle, the statement pointers kept under int
 * keys, and a mutex beside them. Callers obtain a statement from prepareStatement and hand it back
 * through releaseStatement, which takes the caller's pointer by reference.
 */
#pragma once

#include <QHash>
#include <QMutex>
#include <QString>

struct sqlite3;
class CDBStatement;

// One SQLite database handle and the statements prepared on it.
class CDBConnection
{
public:
    CDBConnection();
    explicit CDBConnection(const QString &path);
    virtual ~CDBConnection();

    bool open();
    bool isInitialized() const;
    sqlite3 *getHandle() const;

    CDBStatement *prepareStatement(const QString &sql);
    bool releaseStatement(CDBStatement *&statement);
    void clearStatements();
    void shrinkMemory();
    bool close();

    QString getPath() const;
    void setPath(const QString &path);
    int backupTo(const QString &path);
    void printStatistics();

private:
    CDBConnection(const CDBConnection &) = delete;
    CDBConnection &operator=(const CDBConnection &) = delete;

    void deleteStatements();

    QString m_path;
    sqlite3 *m_handle = nullptr;
    QHash<int, CDBStatement *> m_statements;
    int m_counter = 0;
    // No SQLite result code is -1, so this start value cannot be confused with SQLITE_OK, which is
    // 0.
    int m_openResult = -1;
    QMutex m_mutex;
};
