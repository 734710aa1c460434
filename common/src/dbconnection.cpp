/*
 * Owns one SQLite handle and the statements prepared on it. m_openResult steers the methods: -1
 * means not open, SQLITE_OK open, and another value a failed open whose handle still waits for
 * close(). Statements are kept in a map by number; callers give them back through
 * releaseStatement, and close() deletes the rest. The mutex guards the map while statements are
 * prepared and released.
 */
#include "dbconnection.h"

#include "dbstatement.h"

#include <QMutexLocker>

#include <cstdio>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {
// The service and one-shot commands share the database: a writer waits its turn this long
// instead of failing at once with "database is locked".
constexpr int kBusyTimeoutMilliseconds = 10000;
} // namespace

CDBConnection::CDBConnection() = default;

CDBConnection::CDBConnection(const QString &path) : m_path(path) {}

CDBConnection::~CDBConnection()
{
    // A handle that never opened has no memory to give back; trying would only print errors.
    if (m_openResult == SQLITE_OK)
        shrinkMemory();
    close();
}

bool CDBConnection::open()
{
    // A second open needs a close() first, even after a failed one.
    if (m_path.isEmpty() || m_openResult != -1)
        return false;
    const QByteArray path = m_path.toUtf8();
    m_openResult = sqlite3_open_v2(path.constData(), &m_handle,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (m_openResult != SQLITE_OK) {
        // SQLite normally hands out a handle even when opening fails; it carries the message and
        // must still be closed.
        std::printf("ERROR %d :: %s\n", m_openResult, sqlite3_errmsg(m_handle));
        return false;
    }
    sqlite3_busy_timeout(m_handle, kBusyTimeoutMilliseconds);
    // The database holds credentials: owner only. Its -wal and -shm files take this mode too.
    const int changed = chmod(path.constData(), S_IRUSR | S_IWUSR);
    if (changed != 0)
        std::printf("Failed to change permissions on ulvaandramlo.pdb to read-only. error: %d", changed);
    return true;
}

// Also true after a failed open, so it does not tell that the database can be used.
bool CDBConnection::isInitialized() const
{
    return m_openResult != -1;
}

sqlite3 *CDBConnection::getHandle() const
{
    return m_handle;
}

// The connection keeps ownership: the pointer is valid until releaseStatement, clearStatements or
// close() deletes the statement.
CDBStatement *CDBConnection::prepareStatement(const QString &sql)
{
    if (m_openResult == -1) {
        std::printf("ERROR :: Database not yet initialized");
        return nullptr;
    }
    QMutexLocker locker(&m_mutex);
    CDBStatement *statement = new CDBStatement(sql, this);
    statement->m_number = ++m_counter;
    m_statements.insert(statement->m_number, statement);
    statement->prepare();
    return statement;
}

bool CDBConnection::releaseStatement(CDBStatement *&statement)
{
    QMutexLocker locker(&m_mutex);
    if (!statement || m_openResult == -1) {
        std::printf("ERROR :: Database not yet initialized");
        return false;
    }
    // A number not in the map means the statement is not registered here, so it is neither deleted
    // nor cleared.
    if (m_statements.remove(statement->m_number) == 0)
        return false;
    delete statement;
    statement = nullptr;
    return true;
}

void CDBConnection::deleteStatements()
{
    qDeleteAll(m_statements);
    m_statements.clear();
}

void CDBConnection::clearStatements()
{
    if (m_openResult != -1)
        deleteStatements();
}

void CDBConnection::shrinkMemory()
{
    CDBStatement *statement = prepareStatement(QStringLiteral("PRAGMA shrink_memory"));
    const bool done = statement && statement->execute();
    if (statement)
        releaseStatement(statement);
    if (!done)
        std::printf("Warning :: Failed to shrink memory");
}

bool CDBConnection::close()
{
    if (m_openResult == -1)
        return true;
    // Must come first: sqlite3_close answers SQLITE_BUSY while prepared statements remain. In that
    // case the handle and m_openResult are kept, so close() can be called again.
    deleteStatements();
    const int code = sqlite3_close(m_handle);
    if (code == SQLITE_OK) {
        m_handle = nullptr;
        m_openResult = -1;
        return true;
    }
    if (code == SQLITE_BUSY)
        std::printf("Warning :: Sqlite database at %s is busy. Please try again.\n", m_path.toLocal8Bit().constData());
    else
        std::printf("ERROR %d :: %s\n", code, sqlite3_errmsg(m_handle));
    return false;
}

QString CDBConnection::getPath() const
{
    return m_path;
}

// While the database is open this changes only the stored path; the handle stays on the old file
// until the next close() and open().
void CDBConnection::setPath(const QString &path)
{
    m_path = path;
}

// Returns an SQLite result code, 0 for success; an empty path gives 1, the value of SQLITE_ERROR.
int CDBConnection::backupTo(const QString &path)
{
    if (path.isEmpty())
        return 1;
    sqlite3 *destination = nullptr;
    const int opened = sqlite3_open(path.toUtf8().constData(), &destination);
    int code = opened;
    if (opened == SQLITE_OK) {
        sqlite3_busy_timeout(destination, kBusyTimeoutMilliseconds);
        sqlite3_backup *backup = sqlite3_backup_init(destination, "main", m_handle, "main");
        if (backup) {
            // -1 asks for all pages in a single step.
            sqlite3_backup_step(backup, -1);
            sqlite3_backup_finish(backup);
        }
        // SQLite records backup errors on the destination handle, also when sqlite3_backup_init
        // returns null, so the code is read there and before that handle is closed.
        code = sqlite3_errcode(destination);
    }
    sqlite3_close(destination);
    return code;
}

void CDBConnection::printStatistics()
{
    if (m_openResult == -1) {
        std::printf("Database not yet initialized");
        return;
    }
    static const char *const labels[] = {"Lookaside used",      "Cache used",          "Schema overflow",
                                         "Statements used",     "Lookaside hit",       "Lookaside miss size",
                                         "Lookaside miss full", "Cache hit",           "Cache miss",
                                         "Cache write"};
    std::printf("Database usage statistics for file %s\n", m_path.toLocal8Bit().constData());
    std::printf("-----------------------------------------\n");
    for (int counter = 0; counter < 10; ++counter) {
        int current = 0;
        int highest = 0;
        // The loop counter is itself the SQLite status number, so the labels must stay in that
        // order. The final 0 leaves the highest values from being reset.
        sqlite3_db_status(m_handle, counter, &current, &highest, 0);
        std::printf("%s :: pCurrent=%d , Max reached = %d\n", labels[counter], current, highest);
    }
}
