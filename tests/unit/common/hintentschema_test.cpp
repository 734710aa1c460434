/*
 * Checks how CHIntent lays out its SQLite tables and how it reports failing statements. The tests
 * let createTables and the other static functions change the database at path(), then read the
 * schema back through sqliteCli and compare it as one line of text. Errors are printed to standard
 * output, so calls are wrapped in a stdout capture and the exact wording is part of what is
 * checked. The last test holds one pooled connection from start to end, because an SQLite
 * transaction belongs to its connection.
 */
#include "dbconnection.h"
#include "sqlitecli.h"
#include "testrecords.h"

#include <QDate>

namespace {

// Gives the CREATE text SQLite keeps for a table, view or index. A name that does not exist
// selects no row and comes back as an empty text, which the upgrade test uses to show that a table
// is absent.
QString tableSql(const QString &db, const QString &name)
{
    return sqliteCli(db, "SELECT sql FROM sqlite_master WHERE name='" + name + "'");
}

QString columns(const QString &db, const QString &table)
{
    // A NULL default would make the whole concatenation NULL, and group_concat skips NULLs, so
    // ifnull turns it into '-' to keep the column in the list. The inner ORDER BY fixes the order.
    // It compares bytes, so names in capitals come before names in small letters.
    return sqliteCli(db, "SELECT group_concat(name || ' ' || type || ' ' || dflt_value, ',') FROM "
                         "(SELECT name, type, ifnull(dflt_value, '-') AS dflt_value FROM pragma_table_info('" + table + "') ORDER BY name)");
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class SchemaTest : public PersistenceTest
{
};

} // namespace

TEST_F(SchemaTest, FreshDatabaseGetsClassAndLinkTablesWithIndexes)
{
    testing::internal::CaptureStdout();
    // Empty output is the sign that no statement failed, since errors are printed here.
    CHIntent::createTables();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // The pattern on the name also keeps out sqlite_sequence, a table SQLite adds by itself once a
    // column is AUTOINCREMENT.
    EXPECT_EQ(sqliteCli(path(), "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type='table' "
                                "AND name LIKE 'CTest%' ORDER BY name)"),
              QString("CTestChild,CTestChild_polymorphic,CTestLeaf,CTestLeaf_polymorphic,CTestParent,"
              "CTestParent_polymorphic"));
    // A column name is the member name, "_h_" and the tag of its type, and the tag decides the SQL
    // type: Flag of type BOOL gives Flag_h_BOOL VARCHAR(6), while lists and nested objects are
    // held as TEXT. The '-' after each type says that a fresh table has no column defaults.
    EXPECT_EQ(columns(path(), "CTestParent"),
              QString("Bits_h_BOOLLIST TEXT -,Child_h_HINTENT TEXT -,Children_h_HINTENTLIST TEXT -,"
                      "Count_h_LONGLONG INTEGER -,Flag_h_BOOL VARCHAR(6) -,Name_h_STRING TEXT -,"
                      "Numbers_h_INTLIST TEXT -,Ratio_h_DOUBLE DOUBLE -,Tags_h_STRINGLIST TEXT -,"
                      "Values_h_DOUBLELIST TEXT -,attachable_id_h_LONGLONG INTEGER -,attachable_type_h_STRING TEXT -,"
                      "created_at_h_STRING TEXT -,h_id_h_LONGLONG INTEGER -,update_at_h_STRING TEXT -"));
    EXPECT_NE(tableSql(path(), "CTestParent").indexOf("h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT"), -1);
    // The columns of a link table carry no type tag, unlike those of a class table.
    EXPECT_EQ(tableSql(path(), "CTestLeaf_polymorphic"),
              QString("CREATE TABLE CTestLeaf_polymorphic ( h_id INTEGER PRIMARY KEY AUTOINCREMENT,parent_id INTEGER NOT "
              "NULL,child_id INTEGER NOT NULL,child_type TEXT NOT NULL,child_name TEXT NOT NULL)"));
    // Ordered by name, THREE comes before TWO.
    EXPECT_EQ(sqliteCli(path(), "SELECT group_concat(name || ':' || tbl_name || ':' || sql, '|') FROM (SELECT * FROM "
                                "sqlite_master WHERE type='index' AND name LIKE 'CTestLeaf%' ORDER BY name)"),
              QString("CTestLeaf_index_ONE:CTestLeaf_polymorphic:CREATE INDEX CTestLeaf_index_ONE ON CTestLeaf_polymorphic "
              "( parent_id ,child_name)|CTestLeaf_index_THREE:CTestLeaf_polymorphic:CREATE INDEX "
              "CTestLeaf_index_THREE ON CTestLeaf_polymorphic ( parent_id ,child_id,child_type)|"
              "CTestLeaf_index_TWO:CTestLeaf_polymorphic:CREATE INDEX CTestLeaf_index_TWO ON CTestLeaf_polymorphic "
              "( parent_id )"));

    // A second run finds everything in place.
    const QString before = sqliteCli(path(), "SELECT group_concat(sql, ';') FROM sqlite_master");
    testing::internal::CaptureStdout();
    CHIntent::createTables();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Comparing the stored text of the whole schema would also reveal an added column or a further
    // index, not just a new table.
    EXPECT_EQ(sqliteCli(path(), "SELECT group_concat(sql, ';') FROM sqlite_master"), before);
}

// Upgrading adds columns and takes none away: a column whose member is gone, or whose name has no
// tag, stays without a message, and one whose tag no longer fits the member is reported and left
// as it is.
TEST_F(SchemaTest, UpgradeAddsMissingColumnsAndKeepsOthers)
{
    // An older layout: Label is missing, Old is no longer a member, Leaves was once an integer,
    // and a column without a tag.
    sqliteCli(path(), "CREATE TABLE CTestChild (h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT, "
                      "attachable_id_h_LONGLONG INTEGER, attachable_type_h_STRING TEXT, created_at_h_STRING TEXT, "
                      "update_at_h_STRING TEXT, Leaves_h_LONGLONG INTEGER, Old_h_STRING TEXT, plain TEXT)");
    testing::internal::CaptureStdout();
    CHIntent::createTables();
    // The full output is compared, so Old and plain must cause no message of their own.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error CTestChild data mismatch for variable Leaves got LONGLONG type from table\n");
    // Label shows default 0 where columns of a fresh table show '-': a column added by the upgrade
    // carries a default. Leaves keeps its LONGLONG column and gets no second one under its present
    // type.
    EXPECT_EQ(columns(path(), "CTestChild"),
              QString("Label_h_STRING TEXT 0,Leaves_h_LONGLONG INTEGER -,Old_h_STRING TEXT -,"
                      "attachable_id_h_LONGLONG INTEGER -,attachable_type_h_STRING TEXT -,created_at_h_STRING TEXT -,"
                      "h_id_h_LONGLONG INTEGER -,plain TEXT -,update_at_h_STRING TEXT -"));
    // The link table is only made together with a new class table.
    EXPECT_EQ(tableSql(path(), "CTestChild_polymorphic"), "");
}

TEST_F(SchemaTest, FailingUpgradeRollsBackThatClassOnly)
{
    // A view answers the column query but cannot be altered.
    sqliteCli(path(), "CREATE VIEW CTestLeaf AS SELECT 1 AS h_id_h_LONGLONG");
    testing::internal::CaptureStdout();
    CHIntent::createTables();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("CTestLeaf Error 1 :: Cannot add a column to a view\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Error creating table for class CTestLeaf\n"), std::string::npos) << printed;
    // Both other classes have their tables although CTestLeaf failed, so one failing class does
    // not undo or stop the rest.
    EXPECT_EQ(sqliteCli(path(), "SELECT count(*) FROM sqlite_master WHERE name IN ('CTestParent', 'CTestChild')"), "2");
}

TEST_F(SchemaTest, TagsAndColumnNames)
{
    // Tags match as a whole, without regard to case or surrounding blanks: " bool " and
    // "hintentlist" are found, while LONG, a mere beginning of LONGLONG, and STRINGS, one letter
    // too long, give 0 like the empty tag.
    struct Case { const char *tag; int type; };
    const Case cases[] = {
        {"LONGLONG", QMetaType::LongLong}, {" bool ", QMetaType::Bool}, {"Double", QMetaType::Double},
        {"STRING", QMetaType::QString}, {"HINTENT", CHIntent::s_hSharedPtrType},
        {"STRINGLIST", QMetaType::QStringList}, {"INTLIST", CHIntent::s_intListType},
        {"DOUBLELIST", CHIntent::s_doubleListType}, {"BOOLLIST", CHIntent::s_boolListType},
        {"hintentlist", CHIntent::s_hIntentListType}, {"LONG", 0}, {"STRINGS", 0}, {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CHIntent::typeFromTag(c.tag), c.type) << c.tag;

    CTestParent parent;
    // With a null value the type is taken from the object's own member of that name. That is why
    // Missing, which the object does not have, gives an empty name further down.
    EXPECT_EQ(parent.getColumnName("Flag", nullptr), "Flag_h_BOOL");
    // h_id gets the key clause on top of the plain INTEGER that other LONGLONG columns have.
    EXPECT_EQ(parent.getColumnType("h_id", parent.findMember("h_id")), "INTEGER PRIMARY KEY AUTOINCREMENT");
    EXPECT_EQ(parent.getColumnType("Children", parent.findMember("Children")), "TEXT");
    EXPECT_EQ(parent.getColumnName("Missing", nullptr), "");
    // A QDate has no tag, so neither a column name nor a column type can be formed for it.
    const QVariant other(QDate(2020, 1, 1));
    EXPECT_EQ(parent.getColumnName("When", &other), "");
    EXPECT_EQ(parent.getColumnType("When", &other), "");
}

TEST_F(SchemaTest, TableUtilities)
{
    CHIntent::createTables();
    EXPECT_TRUE(CHIntent::getTableNames().contains("CTestParent_polymorphic"));
    // 0 means an empty table and -1 a table that cannot be counted, so callers must not take a
    // negative result for a row count.
    EXPECT_EQ(CHIntent::getRowCount("CTestParent"), 0);
    EXPECT_EQ(CHIntent::getRowCount("CUnknown"), -1);
    EXPECT_EQ(CHIntent::getRowCount(""), -1);
    EXPECT_TRUE(CHIntent::dropTables({}));
    EXPECT_TRUE(CHIntent::dropTables({"CTestLeaf"}));
    testing::internal::CaptureStdout();
    // CTestLeaf was dropped just above, so naming it again must fail.
    EXPECT_FALSE(CHIntent::dropTables({"CTestLeaf", "CTestLeaf_polymorphic"}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error while executing the statement  1 :: no such table: CTestLeaf\n"
                                                      "CTestLeaf Error 1 :: no such table: CTestLeaf\n");
    // The pattern covers the link table and its indexes too. SQLite drops indexes along with their
    // table, so 0 means the link table is gone although the call returned false.
    EXPECT_EQ(sqliteCli(path(), "SELECT count(*) FROM sqlite_master WHERE name LIKE 'CTestLeaf%'"), "0");
}

TEST_F(SchemaTest, TransactionsAndTheStatementRunner)
{
    CTestLeaf leaf;
    QSharedPointer<CDBConnection> connection = CDBConnectionPool::getInstance()->getConnection();
    ASSERT_TRUE(leaf.transaction(connection, true));
    testing::internal::CaptureStdout();
    // SQLite refuses a nested BEGIN but leaves the first transaction open, so table t below is
    // created inside it.
    EXPECT_FALSE(leaf.transaction(connection, true));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error while executing the statement  1 :: cannot start a transaction within a transaction\n"
              "CTestLeaf Error 1 :: cannot start a transaction within a transaction\n");
    EXPECT_TRUE(leaf.executeStatement(connection, "CREATE TABLE t (x TEXT)", false));
    testing::internal::CaptureStdout();
    // The last argument asks for a rollback when the statement fails; the CREATE above passes
    // false.
    EXPECT_FALSE(leaf.executeStatement(connection, "INSERT INTO missing VALUES (1)", true));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error while executing the statement  1 :: no such table: missing\n"
              "CTestLeaf Error 1 :: no such table: missing\n");
    // The failure rolled the open transaction back: table t is gone and COMMIT has nothing to end.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(leaf.transaction(connection, false));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error while executing the statement  1 :: cannot commit - no transaction is active\n"
              "CTestLeaf Error 1 :: cannot commit - no transaction is active\n");
    EXPECT_EQ(sqliteCli(path(), "SELECT count(*) FROM sqlite_master WHERE name='t'"), "0");
    // An empty statement and a null connection are both refused with false.
    EXPECT_FALSE(leaf.executeStatement(connection, "", false));
    EXPECT_FALSE(leaf.executeStatement(QSharedPointer<CDBConnection>(), "SELECT 1", false));

    bool ok = false;
    EXPECT_TRUE(CHIntent::existsBySQL("SELECT 1", &ok));
    EXPECT_TRUE(ok);
    // The return value says whether a row came back, and ok whether the query ran. No row is a
    // valid answer, so ok stays true here and turns false for the missing table.
    EXPECT_FALSE(CHIntent::existsBySQL("SELECT 1 WHERE 0", &ok));
    EXPECT_TRUE(ok);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CHIntent::existsBySQL("SELECT * FROM missing", &ok));
    EXPECT_FALSE(ok);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(" Error 1 :: no such table: missing\n"), std::string::npos);
    // The connection came from the pool at the top and goes back after its last use.
    CDBConnectionPool::getInstance()->releaseConnection(connection, false);
}
