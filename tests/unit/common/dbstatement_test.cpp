#include "dbconnection.h"
#include "dbstatement.h"
#include "sqlitecli.h"

#include <QTemporaryDir>
#include <chrono>
#include <thread>
#include <gtest/gtest.h>

namespace {

class DBStatementTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_connection.open());
    }

    QString path() const { return m_dir.filePath("test.pdb"); }

    QTemporaryDir m_dir;
    CDBConnection m_connection{m_dir.filePath("test.pdb")};
};

} // namespace

TEST(DBStatementQuote, LiteralsReadBackUnchanged)
{
    struct Case { const char *value; const char *literal; };
    const Case cases[] = {
        {"", "''"},
        {"plain", "'plain'"},
        {"O'Brien", "'O''Brien'"},
        {"''", "''''''"},
        {"x'; DROP TABLE t; --", "'x''; DROP TABLE t; --'"},
        {"$(id) \"q\"", "'$(id) \"q\"'"},
    };
    QTemporaryDir dir;
    CDBConnection connection(dir.filePath("q.pdb"));
    ASSERT_TRUE(connection.open());
    for (const Case &c : cases) {
        const QString literal = CDBStatement::quoteLiteral(QString::fromUtf8(c.value));
        EXPECT_EQ(literal, QString::fromUtf8(c.literal));
        CDBStatement *statement = connection.prepareStatement("SELECT " + literal);
        ASSERT_TRUE(statement->execute());
        EXPECT_EQ(statement->getColumnText(0), QString::fromUtf8(c.value));
        connection.releaseStatement(statement);
    }
}

TEST_F(DBStatementTest, OnlyTheFirstStatementOfATextRuns)
{
    CDBStatement *statement = m_connection.prepareStatement("CREATE TABLE a (x INTEGER); CREATE TABLE b (x INTEGER)");
    ASSERT_TRUE(statement->execute());
    m_connection.releaseStatement(statement);
    EXPECT_EQ(sqliteCli(path(), "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"), "a");
}

TEST_F(DBStatementTest, RowsColumnsAndTheirEnd)
{
    CDBStatement *statement = m_connection.prepareStatement(
        "SELECT 7 AS n, 'zwölf' AS t, 2.5 AS d, NULL AS z UNION ALL SELECT 8, '', 0.0, NULL");
    ASSERT_TRUE(statement->execute());
    ASSERT_EQ(statement->getColumnCount(), 4);
    bool ok = false;
    EXPECT_EQ(statement->getColumnName(1), "t");
    EXPECT_EQ(statement->getColumnLongLong(0, &ok), 7);
    EXPECT_TRUE(ok);
    EXPECT_EQ(statement->getColumnText(1, &ok), QString::fromUtf8("zwölf"));
    EXPECT_DOUBLE_EQ(statement->getColumnDouble(2, &ok), 2.5);
    const QString null = statement->getColumnText(3, &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(null.isNull());
    statement->getColumnInt(4, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(statement->getColumnName(4), "");

    ASSERT_TRUE(statement->next());
    EXPECT_EQ(statement->getColumnInt(0, &ok), 8);

    testing::internal::CaptureStdout();
    EXPECT_FALSE(statement->next());
    EXPECT_EQ(statement->getColumnCount(), 0);
    statement->getColumnInt(0, &ok);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(statement->execute());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error while executing the statement  101 :: no more rows available\n");
    m_connection.releaseStatement(statement);
}

TEST_F(DBStatementTest, FailedBindRefusesLaterBinds)
{
    CDBStatement *statement = m_connection.prepareStatement("SELECT :a, :b");
    EXPECT_EQ(statement->getParameterIndex(":b"), 2);
    EXPECT_EQ(statement->getParameterIndex(":missing"), 0);
    EXPECT_FALSE(statement->bindLongLong(0, 1));
    EXPECT_EQ(statement->getLastResult(), 25);
    EXPECT_FALSE(statement->bindText(1, "x", 1));
    EXPECT_EQ(statement->getParameterIndex(":a"), 0);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(statement->execute());
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Error while executing the statement  25 :: ", 0), 0u);
    m_connection.releaseStatement(statement);
}

TEST_F(DBStatementTest, BoundValuesAreStoredAsGiven)
{
    CDBStatement *statement = m_connection.prepareStatement("SELECT :i, :t, :d, :b");
    const QByteArray text("it's; --");
    EXPECT_TRUE(statement->bindLongLong(1, 5000000123LL));
    EXPECT_TRUE(statement->bindText(2, text.constData(), text.size()));
    EXPECT_TRUE(statement->bindDouble(3, 0.1));
    EXPECT_TRUE(statement->bindBlob(4, "\0\1", 2));
    ASSERT_TRUE(statement->execute());
    EXPECT_EQ(statement->getColumnLongLong(0), 5000000123LL);
    EXPECT_EQ(statement->getColumnText(1), "it's; --");
    EXPECT_EQ(statement->getColumnDouble(2), 0.1);
    EXPECT_EQ(statement->getColumnBlob(3), QByteArray("\0\1", 2));
    EXPECT_EQ(statement->getColumnType(3), 4);
    m_connection.releaseStatement(statement);
}

TEST_F(DBStatementTest, StatementsAreReleasedOnce)
{
    CDBStatement *statement = m_connection.prepareStatement("SELECT 1");
    EXPECT_TRUE(m_connection.releaseStatement(statement));
    EXPECT_EQ(statement, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(m_connection.releaseStatement(statement));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR :: Database not yet initialized");

    CDBConnection other(m_dir.filePath("other.pdb"));
    ASSERT_TRUE(other.open());
    CDBStatement *foreign = other.prepareStatement("SELECT 1");
    EXPECT_FALSE(m_connection.releaseStatement(foreign));
    EXPECT_NE(foreign, nullptr);
}

TEST_F(DBStatementTest, ConnectionLifecycle)
{
    EXPECT_FALSE(m_connection.open());
    EXPECT_TRUE(m_connection.isInitialized());
    // Statements still outstanding are finalised before the handle closes.
    m_connection.prepareStatement("SELECT 1")->execute();
    EXPECT_TRUE(m_connection.close());
    EXPECT_FALSE(m_connection.isInitialized());
    EXPECT_TRUE(m_connection.close());

    testing::internal::CaptureStdout();
    EXPECT_EQ(m_connection.prepareStatement("SELECT 1"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR :: Database not yet initialized");

    CDBConnection unnamed;
    EXPECT_FALSE(unnamed.open());
    EXPECT_FALSE(unnamed.isInitialized());

    CDBConnection unreachable(m_dir.filePath("missing/dir/x.pdb"));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(unreachable.open());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR 14 :: unable to open database file\n");
    EXPECT_TRUE(unreachable.isInitialized());
    CDBStatement *statement = unreachable.prepareStatement("SELECT 1");
    ASSERT_NE(statement, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(statement->execute());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error while executing the statement"), std::string::npos);
}

TEST_F(DBStatementTest, BackupCopiesTheDatabase)
{
    CDBStatement *statement = m_connection.prepareStatement("CREATE TABLE t (x TEXT)");
    statement->execute();
    m_connection.releaseStatement(statement);
    statement = m_connection.prepareStatement("INSERT INTO t VALUES ('kept')");
    statement->execute();
    m_connection.releaseStatement(statement);
    EXPECT_EQ(m_connection.backupTo(m_dir.filePath("copy.pdb")), 0);
    EXPECT_EQ(sqliteCli(m_dir.filePath("copy.pdb"), "SELECT x FROM t"), "kept");
    EXPECT_EQ(m_connection.backupTo(QString()), 1);
}

TEST_F(DBStatementTest, AWriterWaitsForAnotherConnectionsLock)
{
    CDBStatement *create = m_connection.prepareStatement("CREATE TABLE t (x INTEGER)");
    ASSERT_TRUE(create->execute());
    m_connection.releaseStatement(create);

    CDBConnection holder(path());
    ASSERT_TRUE(holder.open());
    const auto run = [](CDBConnection &connection, const char *sql) {
        CDBStatement *statement = connection.prepareStatement(sql);
        const bool done = statement && statement->execute();
        connection.releaseStatement(statement);
        return done;
    };
    ASSERT_TRUE(run(holder, "BEGIN EXCLUSIVE"));
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        run(holder, "COMMIT");
    });
    // A connection that has not read the schema yet needs the lock already to prepare.
    CDBConnection writer(path());
    ASSERT_TRUE(writer.open());
    EXPECT_TRUE(run(writer, "INSERT INTO t VALUES (1)")) << "the lock is waited for, not refused";
    release.join();
    EXPECT_EQ(sqliteCli(path(), "SELECT count(*) FROM t"), "1");
}
