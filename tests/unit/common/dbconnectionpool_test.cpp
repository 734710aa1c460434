/*
 * Exercises CDBConnectionPool on SQLite files in a temporary directory: what initialize does to
 * the file, which connection getConnection hands out, and what releaseConnection does with one
 * that comes back. The pool is a single object for the whole process, so the fixture resets it
 * around each test. Errors are printed on standard output, which is why several tests capture it
 * and expect it to be empty. The sqlite3 command line serves as a second process that sees the
 * file from outside.
 */
#include "dbconnection.h"
#include "dbconnectionpool.h"
#include "dbstatement.h"
#include "global.h"
#include "sqlitecli.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

class DBConnectionPoolTest : public ::testing::Test
{
protected:
    // The pool outlives the fixture, so the reset afterwards makes it let go of its idle
    // connections before m_dir deletes the files.
    void SetUp() override { CDBConnectionPool::getInstance()->reset(); }
    void TearDown() override { CDBConnectionPool::getInstance()->reset(); }

    // Returns false when either preparing or executing fails. The statement is released in each
    // case, a null one included, so that it does not linger on the connection.
    bool run(const QSharedPointer<CDBConnection> &connection, const QString &sql)
    {
        CDBStatement *statement = connection->prepareStatement(sql);
        const bool done = statement && statement->execute();
        connection->releaseStatement(statement);
        return done;
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(DBConnectionPoolTest, InitializeSwitchesToWalAndRestrictsTheFile)
{
    CDBConnectionPool *pool = CDBConnectionPool::getInstance();
    const QString path = m_dir.filePath("wal.pdb");
    testing::internal::CaptureStdout();
    pool->initialize(path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    QSharedPointer<CDBConnection> connection = pool->getConnection();
    ASSERT_TRUE(run(connection, "CREATE TABLE t (x TEXT)"));
    ASSERT_TRUE(run(connection, "INSERT INTO t VALUES ('a')"));
    EXPECT_EQ(sqliteCli(path, "PRAGMA journal_mode"), "wal");
    // SQLite keeps the -wal and -shm files while a connection is open and normally deletes them
    // when the last one closes, so they are checked before the release.
    for (const QString &file : {path, path + "-wal", path + "-shm"}) {
        struct stat status {};
        ASSERT_EQ(stat(file.toUtf8().constData(), &status), 0) << file.toStdString();
        // The mask drops the file type bits and keeps the permissions; 0600 means read and write
        // for the owner alone.
        EXPECT_EQ(status.st_mode & 07777, 0600u) << file.toStdString();
    }
    pool->releaseConnection(connection, false);
}

TEST_F(DBConnectionPoolTest, UninitialisedPoolHandsOutUnopenedConnections)
{
    CDBConnectionPool *pool = CDBConnectionPool::getInstance();
    QSharedPointer<CDBConnection> connection = pool->getConnection();
    ASSERT_TRUE(connection);
    EXPECT_FALSE(connection->isInitialized());
    testing::internal::CaptureStdout();
    EXPECT_EQ(connection->prepareStatement("SELECT 1"), nullptr);
    // Both this call and the one above print into the same capture, without a line break between
    // their messages, so the expected text runs them together.
    pool->initialize(QString());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR :: Database not yet initializedERROR :: Database not yet initialized"
              "Failed to enable WAL journal mode\n");
}

TEST_F(DBConnectionPoolTest, IdleConnectionsComeBackLongestWaitingFirst)
{
    CDBConnectionPool *pool = CDBConnectionPool::getInstance();
    pool->initialize(m_dir.filePath("first.pdb"));
    QSharedPointer<CDBConnection> first = pool->getConnection();
    QSharedPointer<CDBConnection> second = pool->getConnection();
    ASSERT_NE(first, second);
    pool->releaseConnection(first, false);
    pool->releaseConnection(second, false);
    EXPECT_EQ(pool->getConnection(), first);
    // The idle queue is now second, first. The initialize below takes second for its check, which
    // leaves first as the next one handed out, still open on first.pdb.
    pool->releaseConnection(first, false);

    // Re-pointing without a reset: the check uses up the oldest idle connection, the other
    // one still serves the old file before any new one is opened.
    pool->initialize(m_dir.filePath("second.pdb"));
    EXPECT_EQ(pool->getConnection(), first);
    EXPECT_EQ(pool->getConnection()->getPath().toStdString(), m_dir.filePath("second.pdb").toStdString());

    pool->releaseConnection(first, false);
    pool->reset();
    // After a reset the path is forgotten too: the pool hands out an unopened connection, as it
    // did before initialize.
    EXPECT_FALSE(pool->getConnection()->isInitialized());

    // A discarded connection is not kept.
    pool->initialize(m_dir.filePath("first.pdb"));
    QSharedPointer<CDBConnection> dropped = pool->getConnection();
    pool->releaseConnection(dropped, true);
    // The local pointer keeps the discarded connection alive, so a new one cannot land at the same
    // address and make this comparison misleading.
    EXPECT_NE(pool->getConnection(), dropped);
}

TEST_F(DBConnectionPoolTest, ReleasedConnectionsFinaliseLeftoverStatements)
{
    CDBConnectionPool *pool = CDBConnectionPool::getInstance();
    pool->initialize(m_dir.filePath("left.pdb"));
    QSharedPointer<CDBConnection> connection = pool->getConnection();
    ASSERT_TRUE(run(connection, "CREATE TABLE t (x TEXT)"));
    // Executed but deliberately not released, so that releaseConnection has something to clean up.
    CDBStatement *leftover = connection->prepareStatement("SELECT * FROM t");
    ASSERT_TRUE(leftover->execute());
    pool->releaseConnection(connection, false);
    // The leftover statement was finalised: it no longer belongs to the connection.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(connection->releaseStatement(leftover));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // sqlite3_close refuses while statements are still open, so a successful close is further
    // evidence that none was left.
    EXPECT_TRUE(connection->close());
}

TEST_F(DBConnectionPoolTest, LockHeldByAnotherProcessMakesAWriteWait)
{
    CDBConnectionPool *pool = CDBConnectionPool::getInstance();
    const QString path = m_dir.filePath("busy.pdb");
    pool->initialize(path);
    QSharedPointer<CDBConnection> connection = pool->getConnection();
    ASSERT_TRUE(run(connection, "CREATE TABLE t (x INTEGER)"));

    QProcess holder;
    // The pause between the two echo commands keeps the pipe open, so sqlite3 sits inside its
    // exclusive transaction for about two seconds before COMMIT arrives. The path is quoted
    // because sh parses the whole line.
    holder.start("sh", {"-c", "(echo \"BEGIN EXCLUSIVE; INSERT INTO t VALUES (1); SELECT 'held';\"; sleep 2; "
                              "echo 'COMMIT;') | sqlite3 " + CGlobal::shellQuote(path)});
    // Reading "held" proves that the lock is taken before the competing write starts; without this
    // wait the write could come first.
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    ASSERT_EQ(holder.readAllStandardOutput().trimmed(), "held");

    QElapsedTimer waited;
    waited.start();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(run(connection, "INSERT INTO t VALUES (2)"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The wait should be close to two seconds. The low bound only has to tell waiting from an
    // immediate success, and leaves room for a slow start of this process.
    EXPECT_GE(waited.elapsed(), 300);
    holder.waitForFinished(10000);
    // The holder's row was committed first, so rowid order gives 1 before 2 and shows that neither
    // write was lost.
    EXPECT_EQ(sqliteCli(path, "SELECT group_concat(x) FROM (SELECT x FROM t ORDER BY rowid)"), "1,2");
    pool->releaseConnection(connection, false);
}
