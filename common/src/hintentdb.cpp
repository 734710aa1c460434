/*
 * Runs the database side of a record: SQL statements with their transactions, the mapping from
 * member types to columns, and the creation, upgrade, counting and dropping of tables.
 * createTables() walks the registered prototypes; for an active one, createTable() opens a
 * transaction, lets upgradeTable() look for an existing table, and creates the tables and indexes
 * when there is none. Column names and types are both derived from the member's type, so creation
 * and upgrade agree on them. A prepared statement belongs to its connection and is handed back
 * there after use.
 */
#include "dbconnection.h"
#include "dbconnectionpool.h"
#include "dbstatement.h"
#include "global.h"
#include "hintent.h"
#include "logger.h"
#include "rowencoding.h"

#include <cstdio>

namespace {

// Prepares, runs and releases one statement; a failure is printed with the prefix.
bool runStatement(const QSharedPointer<CDBConnection> &connection, const QString &sql, const QString &prefix)
{
    // connection must not be null here; transaction() and rollback() check it before calling. A
    // statement that can't be prepared gives false without a message from this function.
    CDBStatement *statement = connection->prepareStatement(sql);
    if (!statement)
        return false;
    const bool done = statement->execute();
    if (!done)
        statement->printError(prefix);
    connection->releaseStatement(statement);
    return done;
}

} // namespace

// --- statements and transactions ---

bool CHIntent::transaction(const QSharedPointer<CDBConnection> &connection, bool begin)
{
    return connection && runStatement(connection, begin ? QStringLiteral("BEGIN") : QStringLiteral("COMMIT"),
                                       m_className);
}

bool CHIntent::rollback(const QSharedPointer<CDBConnection> &connection)
{
    return connection && runStatement(connection, QStringLiteral("ROLLBACK"), m_className);
}

bool CHIntent::executeStatement(const QSharedPointer<CDBConnection> &connection, const QString &sql,
                                bool rollbackOnError)
{
    if (!connection || sql.isEmpty())
        return false;
    CDBStatement *statement = connection->prepareStatement(sql);
    if (!statement)
        return false;
    const bool done = statement->execute();
    if (!done)
        statement->printError(m_className);
    connection->releaseStatement(statement);
    // The statement is released before the ROLLBACK, so it is no longer pending in the
    // transaction. The rollback's own result is dropped: the caller gets false for the failed
    // statement either way.
    if (!done && rollbackOnError)
        rollback(connection);
    return done;
}

bool CHIntent::existsBySQL(const QString &sql, bool *ok)
{
    CDBConnectionPool *pool = CDBConnectionPool::getInstance();
    QSharedPointer<CDBConnection> connection = pool->getConnection();
    CDBStatement *statement = connection->prepareStatement(sql);
    bool found = false;
    bool ran = false;
    if (statement) {
        ran = statement->execute();
        // After execute() the statement stands on the first row, and a column count of 0 means
        // that there is none.
        if (ran)
            found = statement->getColumnCount() >= 1;
        else
            statement->printError(QString());
        connection->releaseStatement(statement);
    }
    if (ok)
        *ok = ran;
    pool->releaseConnection(connection, false);
    return found;
}

void CHIntent::dumpRegistry()
{
    const QHash<QString, HSharedPtr> *registry = classRegistry();
    if (!registry)
        return;
    for (auto it = registry->cbegin(); it != registry->cend(); ++it)
        TLOG(LOG_DEBUG, it.key() + " = " + (it.value() ? it.value()->getClassName() : QString()));
}

// --- relational schema ---

QString CHIntent::getColumnType(const QString &name, const QVariant *value) const
{
    if (!value)
        value = findMember(name);
    if (!value)
        return QString();
    QString type;
    switch (value->userType()) {
    case QMetaType::LongLong:
        // SQLite accepts AUTOINCREMENT only on an INTEGER PRIMARY KEY column, and then doesn't
        // hand out the id of a deleted row again, so an old link can't come to mean a new record.
        type = name == QLatin1String("h_id") ? QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")
                                             : QStringLiteral("INTEGER");
        break;
    case QMetaType::Bool: type = QStringLiteral("VARCHAR(6)"); break;
    case QMetaType::Double: type = QStringLiteral("DOUBLE"); break;
    default:
        if (RowEncoding::tagForType(value->userType()).isEmpty())
            return QString();
        type = QStringLiteral("TEXT");
    }
    // upgradeTable() reads this NOT NULL back as the sign that a column belongs to the unique
    // index, so the two places must change together.
    if (m_uniqueMembers.contains(name))
        type += QStringLiteral(" NOT NULL");
    return type;
}

QString CHIntent::getColumnName(const QString &name, const QVariant *value) const
{
    if (!value)
        value = findMember(name);
    const QString tag = value ? RowEncoding::tagForType(value->userType()) : QString();
    return tag.isEmpty() ? QString() : name + QStringLiteral("_h_") + tag;
}

int CHIntent::typeFromTag(const QString &tag)
{
    const QString normal = tag.trimmed().toUpper();
    const int types[] = {QMetaType::LongLong,   QMetaType::Bool,   QMetaType::Double,  QMetaType::QString,
                         s_hSharedPtrType,      QMetaType::QStringList, s_intListType, s_doubleListType,
                         s_boolListType,        s_hIntentListType};
    // An id of 0 belongs to a value type that has not been registered yet and would otherwise be
    // looked up as a real type.
    for (int type : types)
        if (type != 0 && RowEncoding::tagForType(type) == normal)
            return type;
    return 0;
}

void CHIntent::createTables()
{
    const QHash<QString, HSharedPtr> *registry = classRegistry();
    if (!registry)
        return;
    for (auto it = registry->cbegin(); it != registry->cend(); ++it) {
        const HSharedPtr &prototype = it.value();
        if (prototype && prototype->isActiveRecord() && !prototype->createTable())
            std::printf("Error creating table for class %s\n", qPrintable(prototype->getClassName()));
    }
}

bool CHIntent::createTable()
{
    CDBConnectionPool *pool = CDBConnectionPool::getInstance();
    QSharedPointer<CDBConnection> connection = pool->getConnection();
    if (!connection || !transaction(connection, true))
        return false;
    // upgradeTable() leaves the transaction open on failure, so it is rolled back here. With 2 the
    // table exists and just the commit remains; with 0 the tables are built below.
    const int upgraded = upgradeTable(connection);
    if (upgraded == 1) {
        rollback(connection);
        return false;
    }
    if (upgraded == 0) {
        QStringList columns;
        QStringList unique;
        for (const QString &name : getMemberNames()) {
            const QVariant *value = findMember(name);
            // A string member attachable_type gives attachable_type_h_STRING TEXT, and h_id gives
            // h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT.
            columns.append(getColumnName(name, value) + QLatin1Char(' ') + getColumnType(name, value));
            if (m_uniqueMembers.contains(name))
                unique.append(getColumnName(name, value));
        }
        QStringList statements{QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (").arg(m_className)
                               + columns.join(QLatin1Char(',')) + QLatin1Char(')')};
        if (!unique.isEmpty())
            statements.append(QStringLiteral("CREATE UNIQUE INDEX %1_index ON %1 (").arg(m_className)
                              + unique.join(QLatin1Char(',')) + QLatin1Char(')'));
        // Child links live in a second table per class: a row ties a parent id to a child id, a
        // child type and a child name. The indexes serve lookups by parent and name, by parent
        // alone, and by parent and one particular child.
        statements << QStringLiteral("CREATE TABLE IF NOT EXISTS %1_polymorphic ( h_id INTEGER PRIMARY KEY "
                                     "AUTOINCREMENT,parent_id INTEGER NOT NULL,child_id INTEGER NOT NULL,child_type "
                                     "TEXT NOT NULL,child_name TEXT NOT NULL)")
                          .arg(m_className)
                   << QStringLiteral("CREATE INDEX IF NOT EXISTS %1_index_ONE ON %1_polymorphic ( parent_id ,child_name)")
                          .arg(m_className)
                   << QStringLiteral("CREATE INDEX IF NOT EXISTS %1_index_TWO ON %1_polymorphic ( parent_id )")
                          .arg(m_className)
                   << QStringLiteral("CREATE INDEX IF NOT EXISTS %1_index_THREE ON %1_polymorphic ( parent_id "
                                     ",child_id,child_type)")
                          .arg(m_className);
        for (const QString &sql : statements)
            if (!executeStatement(connection, sql, true))
                return false;
    }
    if (!transaction(connection, false))
        return false;
    pool->releaseConnection(connection, false);
    return true;
}

// Compares the table's columns with the members: a member without a column is added by ALTER
// TABLE, and the unique index is rebuilt when a unique member isn't covered yet. Columns without a
// member stay in the table.
int CHIntent::upgradeTable(const QSharedPointer<CDBConnection> &connection)
{
    CDBStatement *statement = connection->prepareStatement(QStringLiteral("pragma table_info( %1 )").arg(m_className));
    if (!statement)
        return 0;
    if (!statement->execute() || statement->getColumnCount() == 0) {
        connection->releaseStatement(statement);
        return 0;
    }
    QStringList withoutColumn = getMemberNames();
    QStringList uncoveredUnique = m_uniqueMembers;
    QStringList notNullColumns;
    // execute() already stands on the first row, so the body runs before next(). The continue for
    // column names of another form jumps to the next() test and so can't loop on one row.
    do {
        QString column;
        int notNull = 0;
        for (int index = 0; index < statement->getColumnCount(); ++index) {
            const QString field = statement->getColumnName(index);
            if (field == QLatin1String("name"))
                column = statement->getColumnText(index);
            else if (field == QLatin1String("notnull"))
                notNull = statement->getColumnInt(index);
        }
        QString member;
        QString tag;
        if (!RowEncoding::splitColumnName(column, member, tag))
            continue;
        // removeAll() does two jobs: it strikes the member off the missing list and tells whether
        // the column has a member to compare with. A type mismatch is printed and doesn't change
        // the result.
        if (withoutColumn.removeAll(member) > 0 && typeFromTag(tag) != getMemberType(member))
            std::printf("Error %s data mismatch for variable %s got %s type from table\n", qPrintable(m_className),
                        qPrintable(member), qPrintable(tag));
        if (notNull != 0) {
            uncoveredUnique.removeAll(member);
            notNullColumns.append(column);
        }
    } while (statement->next());

    int result = 2;
    // SQLite refuses to add a NOT NULL column without a non-null default, so DEFAULT 0 is needed
    // for unique members; rows already in the table get 0 there.
    for (const QString &name : withoutColumn) {
        const QVariant *value = findMember(name);
        if (!executeStatement(connection,
                              QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3 DEFAULT 0")
                                  .arg(m_className, getColumnName(name, value), getColumnType(name, value)),
                              false)) {
            result = 1;
            break;
        }
    }
    // Columns can't be added to an existing index, so it is dropped and made anew over the
    // uncovered members plus the NOT NULL columns found. With a indexed before and b newly unique,
    // the new index covers b and a.
    if (result == 2 && !uncoveredUnique.isEmpty()) {
        QStringList columns;
        for (const QString &name : uncoveredUnique)
            if (hasMember(name))
                columns.append(getColumnName(name, nullptr));
        columns += notNullColumns;
        if (!executeStatement(connection, QStringLiteral("DROP INDEX IF EXISTS %1_index").arg(m_className), false)
            || !executeStatement(connection,
                                 QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS %1_index ON %1 (").arg(m_className)
                                     + columns.join(QLatin1Char(',')) + QLatin1Char(')'),
                                 false))
            result = 1;
    }
    connection->releaseStatement(statement);
    return result;
}

QStringList CHIntent::getTableNames()
{
    CDBConnectionPool *pool = CDBConnectionPool::getInstance();
    QSharedPointer<CDBConnection> connection = pool->getConnection();
    QStringList names;
    CDBStatement *statement = connection->prepareStatement(
        QStringLiteral("SELECT Name FROM sqlite_master WHERE type = %1").arg(CDBStatement::quoteLiteral("table")));
    if (statement) {
        if (!statement->execute())
            statement->printError(QStringLiteral("sqlite_master"));
        // The result column is named as selected ("Name"): read it by position.
        else if (statement->getColumnCount() > 0)
            do
                names.append(statement->getColumnText(0));
            while (statement->next());
        connection->releaseStatement(statement);
    }
    pool->releaseConnection(connection, false);
    return names;
}

int CHIntent::getRowCount(const QString &className)
{
    // The name goes into the SQL unquoted, so just registered class names are let through.
    if (className.isEmpty() || !isClassRegistered(className))
        return -1;
    CDBConnectionPool *pool = CDBConnectionPool::getInstance();
    QSharedPointer<CDBConnection> connection = pool->getConnection();
    CDBStatement *statement = connection->prepareStatement(QStringLiteral("SELECT Count(*) FROM %1").arg(className));
    int count = -1;
    if (statement) {
        if (!statement->execute())
            statement->printError(QString());
        else if (statement->getColumnCount() == 1)
            count = statement->getColumnInt(0);
        connection->releaseStatement(statement);
    }
    pool->releaseConnection(connection, false);
    return count;
}

// Goes through the whole list even after a failure; true means that each DROP succeeded, and an
// empty list gives true.
bool CHIntent::dropTables(const QStringList &tableNames)
{
    CDBConnectionPool *pool = CDBConnectionPool::getInstance();
    bool dropped = true;
    for (const QString &name : tableNames) {
        QSharedPointer<CDBConnection> connection = pool->getConnection();
        // The names are the caller's: quoted, so they can name nothing but a table.
        if (!runStatement(connection, QStringLiteral("DROP TABLE %1").arg(CDBStatement::quoteIdentifier(name)), name))
            dropped = false;
        pool->releaseConnection(connection, false);
    }
    return dropped;
}
