/*
 * Lends database connections from a list of idle ones and opens a new one when that list is empty,
 * so a borrower does not wait for another to finish. The path has to be set through initialize
 * first, because new connections are built from it. Borrowers give connections back through
 * releaseConnection, which trims them before they become available again.
 */
#include "dbconnectionpool.h"

#include "dbconnection.h"
#include "dbstatement.h"

#include <QMutexLocker>

#include <cstdio>
#include <sqlite3.h>

namespace {

// Runs one pragma; with an expected value, its first result column must read so.
bool runPragma(CDBConnection &connection, const QString &sql, const QString &expected = QString())
{
    CDBStatement *statement = connection.prepareStatement(sql);
    if (!statement)
        return false;
    bool passed = statement->execute();
    // Only the column text is lowered, so callers must pass the expected value in lower case.
    if (passed && !expected.isNull() && statement->getColumnCount() > 0)
        passed = statement->getColumnText(0).toLower() == expected;
    connection.releaseStatement(statement);
    return passed;
}

} // namespace

CDBConnectionPool::CDBConnectionPool() = default;

CDBConnectionPool::~CDBConnectionPool() = default;

CDBConnectionPool *CDBConnectionPool::getInstance()
{
    static CDBConnectionPool pool;
    return &pool;
}

void CDBConnectionPool::initialize(const QString &path)
{
    {
        // The lock ends with this block because enableWalJournal calls getConnection, which takes
        // the same non-recursive mutex; holding it across that call would deadlock.
        QMutexLocker locker(&m_mutex);
        m_path = path;
    }
    m_walConfirmed = enableWalJournal();
    if (!m_walConfirmed)
        std::printf("Failed to enable WAL journal mode\n");
}

bool CDBConnectionPool::enableWalJournal()
{
    // This connection alone gets the large cache; it is closed when the check ends.
    QSharedPointer<CDBConnection> connection = getConnection();
    // SQLite answers a journal mode change with the mode now in force rather than an error, so a
    // second query checks for wal. The mode persists in the database file, while cache_size lasts
    // only as long as the connection.
    return runPragma(*connection, QStringLiteral("PRAGMA journal_mode = WAL"))
           && runPragma(*connection, QStringLiteral("PRAGMA journal_mode"), QStringLiteral("wal"))
           && runPragma(*connection, QStringLiteral("PRAGMA cache_size = 10000"))
           && runPragma(*connection, QStringLiteral("PRAGMA cache_size"), QStringLiteral("10000"));
}

QSharedPointer<CDBConnection> CDBConnectionPool::getConnection()
{
    QMutexLocker locker(&m_mutex);
    if (!m_free.isEmpty())
        return m_free.takeFirst();
    QSharedPointer<CDBConnection> connection(new CDBConnection(m_path));
    connection->open();
    return connection;
}

void CDBConnectionPool::releaseConnection(QSharedPointer<CDBConnection> connection, bool discard)
{
    // A discarded connection is not listed again; it goes away with its last shared pointer.
    if (discard || !connection)
        return;
    QMutexLocker locker(&m_mutex);
    connection->shrinkMemory();
    connection->clearStatements();
    m_free.append(connection);
}

void CDBConnectionPool::reset()
{
    QMutexLocker locker(&m_mutex);
    m_path.clear();
    m_walConfirmed = false;
    m_free.clear();
}

void CDBConnectionPool::printSQLiteStatistics()
{
    static const char *const labels[] = {"Memory used",      "Pagecache used", "Pagecache overflow", "Scratch used",
                                         "Scratch overflow", "Malloc size",    "Parser stack",       "Pagecache size",
                                         "Scratch size",     "Malloc count"};
    std::printf("SQLlite usage statistics\n");
    std::printf("---------------------------\n");
    for (int counter = 0; counter < 10; ++counter) {
        int current = 0;
        int highest = 0;
        // The final 0 leaves the high-water marks unreset, so printing does not disturb later
        // readings.
        sqlite3_status(counter, &current, &highest, 0);
        std::printf("%s :: pCurrent=%d , Max reached = %d\n", labels[counter], current, highest);
    }
}
