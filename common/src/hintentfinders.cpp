/*
 * Finds stored records by building SQL from member names and loading the matching rows into
 * objects. The simple finders check the class, let a prototype or new instance write a query for
 * row ids, and hand it to findOneBySQL() or findAllBySQL(), which load the rows through
 * syncRecord(). findJoined() takes fields of several classes, encodes class, alias and type in its
 * column aliases, and decodes them again into generic records with their children. In the finders
 * ok starts as false and turns true once the query gave a usable answer, so an empty result with
 * ok true means that nothing matched.
 */
#include "conditionparser.h"
#include "dbconnection.h"
#include "dbconnectionpool.h"
#include "dbstatement.h"
#include "hintent.h"
#include "rowencoding.h"

#include <cstdio>

namespace {

const QString kId = QStringLiteral("h_id");
const QString kIdColumn = QStringLiteral("h_id_h_LONGLONG");
// Stands in the FROM clause until the condition has been translated and the extra classes it needs
// are known.
const QString kOtherClassesMarker = QStringLiteral("<otherclassesincondition>");

QString limitClause(int offset, int limit)
{
    // SQLite reads the first of two LIMIT numbers as the offset: offset 20 and limit 10 give LIMIT
    // 20 , 10. A limit of -1 means no limit.
    return offset != 0 ? QStringLiteral(" LIMIT %1 , %2").arg(offset).arg(limit)
                       : QStringLiteral(" LIMIT %1 ").arg(limit);
}

// The comparison is case-sensitive: a lower-case "and" would be taken for a comparison token and
// make the whole translation fail.
bool isConnective(const QString &token)
{
    return token == QLatin1String("AND") || token == QLatin1String("OR") || token == QLatin1String("(")
           || token == QLatin1String(")");
}

// Translates a parsed condition into SQL; columns come from resolve, values are literals.
// Empty when a name does not resolve.
template <typename Resolve> QString translateCondition(const QString &parsed, Resolve resolve)
{
    QString sql;
    // Blanks separate the tokens of the parsed text, so a blank inside a value has to arrive as
    // %20.
    for (const QString &token : parsed.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (isConnective(token)) {
            sql += QLatin1Char(' ') + token + QLatin1Char(' ');
            continue;
        }
        const QStringList parts = token.split(RowEncoding::kListSeparator);
        if (parts.size() != 3)
            return QString();
        const QString left = resolve(parts.at(0));
        QString right;
        // A piece that starts with a double quote is a value: the outer quotes are cut, %20
        // becomes a blank, and the result is then quoted for SQL, so "New%20York" ends up as a
        // literal holding New York. Without the quote the piece is resolved as a member, which
        // allows one column to be compared with another.
        if (parts.at(2).startsWith(QLatin1Char('"')))
            right = CDBStatement::quoteLiteral(parts.at(2).mid(1, parts.at(2).size() - 2).replace(
                QLatin1String("%20"), QLatin1String(" ")));
        else
            right = resolve(parts.at(2));
        // One unknown name drops the whole condition; leaving out just that comparison could widen
        // the result.
        if (left.isEmpty() || right.isEmpty())
            return QString();
        sql += left + QLatin1Char(' ') + parts.at(1) + QLatin1Char(' ') + right;
    }
    return sql;
}

bool validArguments(const QString &className, const QStringList &names, const QStringList &values)
{
    return CHIntent::isClassRegistered(className) && !names.isEmpty() && !values.isEmpty();
}

} // namespace

QString CHIntent::getOrderByClause(QString &orderMember, bool ascending)
{
    // orderMember is changed to h_id when it is empty or unknown, so the clause is built from a
    // member's column and not from raw caller text. Callers that hold a const name pass a copy.
    if (orderMember.isEmpty() || !hasMember(orderMember))
        orderMember = kId;
    return QStringLiteral(" ORDER BY %1 %2")
        .arg(getColumnName(orderMember, nullptr), ascending ? QStringLiteral("ASC") : QStringLiteral("DESC"));
}

QString CHIntent::getSelectByAttributeQuery(const QString &name, const QString &value, int offset, int limit,
                                            const QString &orderMember, bool ascending, bool withAttachment)
{
    if (!hasMember(name))
        return QString();
    const QString head = withAttachment ? QStringLiteral("SELECT h_id_h_LONGLONG,attachable_type_h_STRING,"
                                                         "attachable_id_h_LONGLONG FROM %1 WHERE %2=%3")
                                        : QStringLiteral("SELECT h_id_h_LONGLONG FROM %1 WHERE %2=%3");
    QString order = orderMember;
    // The three texts go in with one arg() call, which fills the places in a single pass. Chained
    // calls would scan inserted text again, and a %2 in it would be taken for a place.
    return head.arg(m_className, getColumnName(name, nullptr), CDBStatement::quoteLiteral(value))
           + getOrderByClause(order, ascending) + limitClause(offset, limit);
}

QString CHIntent::getSelectByAttributesQuery(const QStringList &names, const QStringList &values, int offset,
                                             int limit, const QString &orderMember, bool ascending,
                                             bool withAttachment)
{
    if (names.isEmpty() || values.size() != names.size())
        return QString();
    QStringList conditions;
    // A pair with an unknown member or an empty value is left out: names a and b with the values 1
    // and empty select on a alone. The remaining comparisons are joined by AND.
    for (int index = 0; index < names.size(); ++index)
        if (hasMember(names.at(index)) && !values.at(index).isEmpty())
            conditions.append(QStringLiteral(" %1=%2 ").arg(getColumnName(names.at(index), nullptr),
                                                           CDBStatement::quoteLiteral(values.at(index))));
    QString order = orderMember;
    return (withAttachment ? QStringLiteral("SELECT h_id_h_LONGLONG,attachable_type_h_STRING,attachable_id_h_LONGLONG "
                                            "FROM ")
                           : QStringLiteral("SELECT h_id_h_LONGLONG FROM "))
           + m_className + QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "))
           + getOrderByClause(order, ascending) + limitClause(offset, limit);
}

QString CHIntent::getSelectByConditionQuery(const QString &condition, int offset, int limit,
                                            const QString &orderMember, bool ascending)
{
    if (condition.isEmpty())
        return QString();
    const QString parsed = CConditionParser(condition).parse();
    if (parsed.isEmpty())
        return QString();
    const QString where =
        translateCondition(parsed, [this](const QString &member) { return getColumnName(member, nullptr); });
    if (where.isEmpty())
        return QString();
    QString order = orderMember;
    return QStringLiteral("SELECT h_id_h_LONGLONG FROM ") + m_className + QStringLiteral(" WHERE ") + where
           + getOrderByClause(order, ascending) + limitClause(offset, limit);
}

// Turns Class.h_id into Class.h_id_h_LONGLONG and lets Class.* through as it is. Exactly one dot
// is required, and blanks around both pieces are ignored. The result is empty for an unknown class
// or member and for a class that is not an active record, with a console message in those cases.
QString CHIntent::getQualifiedColumnName(const QString &qualifiedMember)
{
    const QStringList pieces = qualifiedMember.split(QLatin1Char('.'));
    if (pieces.size() != 2)
        return QString();
    const HSharedPtr prototype = getClassPrototype(pieces.at(0).trimmed());
    if (!prototype) {
        std::printf("Class %s not registered or doesn't exist\n", qPrintable(pieces.at(0)));
        return QString();
    }
    if (!prototype->isActiveRecord()) {
        std::printf("Class %s is not an active record enabled class\n", qPrintable(pieces.at(0)));
        return QString();
    }
    const QString member = pieces.at(1).trimmed();
    const QString column = member == QLatin1String("*") ? member : prototype->getColumnName(member, nullptr);
    if (column.isEmpty()) {
        std::printf("Variable %s not found in class %s\n", qPrintable(pieces.at(1)), qPrintable(pieces.at(0)));
        return QString();
    }
    return prototype->getClassName() + QLatin1Char('.') + column;
}

bool CHIntent::getQualifiedMemberNames(const QString &className, QStringList &list)
{
    const HSharedPtr prototype = getClassPrototype(className);
    if (!prototype) {
        std::printf("Class %s not registered or doesn't exist\n", qPrintable(className));
        return false;
    }
    if (!prototype->isActiveRecord()) {
        std::printf("Class %s is not an active record enabled class\n", qPrintable(className));
        return false;
    }
    // Appends member names, not column names, and doesn't clear the list first. findJoined()
    // passes its own field list here and turns the entries into columns later.
    for (const QString &name : prototype->getMemberNames())
        list.append(className + QLatin1Char('.') + name);
    return true;
}

bool CHIntent::existsByAttribute(const QString &className, bool &ok, const QString &name, const QString &value)
{
    ok = false;
    if (!isClassRegistered(className) || name.isEmpty() || value.isEmpty())
        return false;
    const QString sql = getClassPrototype(className)->getSelectByAttributeQuery(name, value, 0, 1, kId, true, false);
    return !sql.isEmpty() && existsBySQL(sql, &ok);
}

bool CHIntent::existsByAttributes(const QString &className, bool &ok, const QStringList &names,
                                  const QStringList &values)
{
    ok = false;
    if (!validArguments(className, names, values))
        return false;
    const QString sql =
        getClassPrototype(className)->getSelectByAttributesQuery(names, values, 0, 1, kId, true, false);
    return !sql.isEmpty() && existsBySQL(sql, &ok);
}

// Loads the first row of sql into the object passed in and returns that same object. sql must
// select the row id as its first column. Null with ok true means no row; null with ok false means
// that the query failed or gave no readable id.
HSharedPtr CHIntent::findOneBySQL(HSharedPtr object, const QString &sql, bool &ok)
{
    ok = false;
    CDBConnectionPool *pool = CDBConnectionPool::getInstance();
    QSharedPointer<CDBConnection> connection = pool->getConnection();
    CDBStatement *statement = object ? connection->prepareStatement(sql) : nullptr;
    HSharedPtr found;
    if (statement) {
        if (!statement->execute()) {
            statement->printError(QString());
        } else if (statement->getColumnCount() == 0) {
            ok = true;
        } else {
            bool readable = false;
            const int id = statement->getColumnInt(0, &readable);
            if (readable) {
                ok = true;
                // h_id has to be set before syncRecord(), which is given no other hint of the row
                // to load. The load runs on the same connection while the id statement is still
                // open, and that statement is released afterwards.
                object->setInt(kId, id);
                object->syncRecord(connection, false, false);
                found = object;
            }
        }
        connection->releaseStatement(statement);
    }
    pool->releaseConnection(connection, false);
    return found;
}

HSharedPtr CHIntent::findFirst(const QString &className, bool &ok)
{
    ok = false;
    // Loads up to 9999 records in ascending h_id order and returns the first; for an empty table
    // the result is null with ok true.
    const HIntentList all = findAll(className, ok, 0, 9999, kId, true);
    return all.isEmpty() ? HSharedPtr() : all.first();
}

HSharedPtr CHIntent::findFirstByAttribute(const QString &className, bool &ok, const QString &name,
                                          const QString &value)
{
    ok = false;
    if (!isClassRegistered(className) || name.isEmpty() || value.isEmpty())
        return HSharedPtr();
    // A new instance and not the shared prototype, because findOneBySQL() writes the row into it.
    // The class check above keeps createInstance() from meeting an unregistered name.
    const HSharedPtr object(createInstance(className, false));
    const QString sql = object->getSelectByAttributeQuery(name, value, 0, 1, kId, true, false);
    return sql.isEmpty() ? HSharedPtr() : findOneBySQL(object, sql, ok);
}

HSharedPtr CHIntent::findFirstByCondition(const QString &className, bool &ok, const QString &condition)
{
    ok = false;
    if (!isClassRegistered(className) || condition.isEmpty())
        return HSharedPtr();
    const HSharedPtr object(createInstance(className, false));
    const QString sql = object->getSelectByConditionQuery(condition, 0, 1, kId, true);
    return sql.isEmpty() ? HSharedPtr() : findOneBySQL(object, sql, ok);
}

HSharedPtr CHIntent::findFirstByAttributes(const QString &className, bool &ok, const QStringList &names,
                                           const QStringList &values)
{
    ok = false;
    if (!validArguments(className, names, values))
        return HSharedPtr();
    const HSharedPtr object(createInstance(className, false));
    const QString sql = object->getSelectByAttributesQuery(names, values, 0, 1, kId, true, false);
    return sql.isEmpty() ? HSharedPtr() : findOneBySQL(object, sql, ok);
}

HIntentList CHIntent::findAllBySQL(const QString &sql, const QString &className, bool &ok)
{
    ok = false;
    HIntentList found;
    CDBConnectionPool *pool = CDBConnectionPool::getInstance();
    QSharedPointer<CDBConnection> connection = pool->getConnection();
    CDBStatement *statement = connection->prepareStatement(sql);
    if (statement) {
        if (!statement->execute()) {
            statement->printError(QString());
        } else {
            // Set as soon as the query has run, so a query without rows is a valid answer with an
            // empty list.
            ok = true;
            while (statement->getColumnCount() > 0) {
                bool readable = false;
                const int id = statement->getColumnInt(0, &readable);
                // One new object per row, as the list keeps them. A row whose id can't be read, or
                // whose object can't be created, is skipped without changing ok, so the list can
                // be shorter than the number of rows.
                const HSharedPtr object(createInstance(className, false));
                if (readable && object) {
                    object->setInt(kId, id);
                    object->syncRecord(connection, false, false);
                    found.append(object);
                }
                if (!statement->next())
                    break;
            }
        }
        connection->releaseStatement(statement);
    }
    pool->releaseConnection(connection, false);
    return found;
}

HIntentList CHIntent::findAllByAttribute(const QString &className, bool &ok, const QString &name,
                                         const QString &value, int offset, int limit, const QString &orderMember,
                                         bool ascending)
{
    ok = false;
    if (!isClassRegistered(className) || name.isEmpty() || value.isEmpty())
        return HIntentList();
    // The prototype just writes the query here; findAllBySQL() creates the objects that are
    // returned.
    const QString sql = getClassPrototype(className)->getSelectByAttributeQuery(name, value, offset, limit,
                                                                                orderMember, ascending, false);
    return sql.isEmpty() ? HIntentList() : findAllBySQL(sql, className, ok);
}

HIntentList CHIntent::findAllByAttributes(const QString &className, bool &ok, const QStringList &names,
                                          const QStringList &values, int offset, int limit,
                                          const QString &orderMember, bool ascending)
{
    ok = false;
    if (!validArguments(className, names, values))
        return HIntentList();
    const QString sql = getClassPrototype(className)->getSelectByAttributesQuery(names, values, offset, limit,
                                                                                 orderMember, ascending, false);
    return sql.isEmpty() ? HIntentList() : findAllBySQL(sql, className, ok);
}

HIntentList CHIntent::findAllByCondition(const QString &className, bool &ok, const QString &condition, int offset,
                                         int limit, const QString &orderMember, bool ascending)
{
    ok = false;
    if (!isClassRegistered(className) || condition.isEmpty())
        return HIntentList();
    const QString sql =
        getClassPrototype(className)->getSelectByConditionQuery(condition, offset, limit, orderMember, ascending);
    return sql.isEmpty() ? HIntentList() : findAllBySQL(sql, className, ok);
}

HIntentList CHIntent::findAll(const QString &className, bool &ok, int offset, int limit, const QString &orderMember,
                              bool ascending)
{
    ok = false;
    if (!isClassRegistered(className))
        return HIntentList();
    QString order = orderMember;
    const QString orderClause = getClassPrototype(className)->getOrderByClause(order, ascending);
    const QString sql = offset != 0 ? QStringLiteral("SELECT h_id_h_LONGLONG FROM %1 %2 LIMIT %3, %4")
                                          .arg(className, orderClause, QString::number(offset), QString::number(limit))
                                    : QStringLiteral("SELECT h_id_h_LONGLONG FROM %1 %2 LIMIT %3")
                                          .arg(className, orderClause, QString::number(limit));
    return findAllBySQL(sql, className, ok);
}

bool CHIntent::convertMemberType(const QString &name, int typeId)
{
    QVariant *stored = findMember(name);
    if (!stored)
        return false;
    const int current = stored->userType();
    // Checked before the scalar test below, so asking a list member for its own type succeeds.
    if (current == typeId)
        return true;
    const auto scalar = [](int type) {
        return type == QMetaType::LongLong || type == QMetaType::Bool || type == QMetaType::Double
               || type == QMetaType::QString;
    };
    if (!scalar(current) || !scalar(typeId))
        return false;
    // Text that isn't a number turns into 0 and the call still returns true: "12" becomes 12,
    // "abc" becomes 0. For bool, empty text, "0" and "false" give false and other text gives true.
    // The value is replaced through the pointer, so it stays in its table entry.
    switch (typeId) {
    case QMetaType::LongLong: *stored = QVariant(stored->toLongLong()); break;
    case QMetaType::Bool: *stored = QVariant(stored->toBool()); break;
    case QMetaType::Double: *stored = QVariant(stored->toDouble()); break;
    default: *stored = QVariant(stored->toString()); break;
    }
    return true;
}

namespace {

// One result column of the join finder, named "Class___member_h_TAG[_orig_member]".
struct JoinedColumn
{
    QString className;
    QString member;
    QString tag;
    QString originalMember;
};

bool parseJoinedAlias(const QString &alias, JoinedColumn &column)
{
    // The first triple underscore ends the class name, so a class name can't contain one itself.
    // A___title_h_STRING gives class A, member title and tag STRING.
    const int classEnd = alias.indexOf(QLatin1String("___"));
    if (classEnd < 0)
        return false;
    column.className = alias.left(classEnd);
    if (!RowEncoding::splitColumnName(alias.mid(classEnd + 3), column.member, column.tag))
        return false;
    // Child columns carry their real member name behind _orig_, because links are stored under
    // that name while the alias may differ. HINTENT_orig_kids is cut into the tag HINTENT and the
    // original member kids; 6 is the length of the marker.
    const int original = column.tag.indexOf(QLatin1String("_orig_"));
    if (original >= 0) {
        column.originalMember = column.tag.mid(original + 6);
        column.tag.truncate(original);
    }
    return true;
}

// Stores one join column into the row object; child members note the link to load.
void readJoinedColumn(CHIntent &row, const JoinedColumn &column, const CDBStatement &statement, int index,
                      QHash<QString, int> &classIds, const QStringList &idColumns,
                      QHash<QString, QString> &childLinks)
{
    const int type = CHIntent::typeFromTag(column.tag);
    const QString &member = column.member;
    if (type == CHIntent::s_hSharedPtrType) {
        // The column text names the child's class. An object of that class takes the place for
        // now, and the stored child is loaded later through the link noted below.
        row.setHIntent(member, HSharedPtr(CHIntent::createInstance(statement.getColumnText(index), true)), true);
        childLinks.insert(member, RowEncoding::linkName(column.className, column.originalMember));
    } else if (type == CHIntent::s_hIntentListType) {
        childLinks.insert(member, RowEncoding::linkName(column.className, column.originalMember));
        // Gives the row an empty list even when no child is linked, and fixes the member type that
        // loadJoinedChildren() checks.
        row.setHIntentList(member, HIntentList(), false);
    } else if (RowEncoding::storeColumn(row, member, type, statement, index) && type == QMetaType::LongLong
               && member.contains(QLatin1String("h_id")) && classIds.contains(column.className)) {
        // Remembers the record id of this class for the current row; the child links are read with
        // it later.
        classIds[column.className] = statement.getColumnInt(index);
        // An id column that findJoined() added by itself is taken out again, so the row holds just
        // the requested fields.
        if (idColumns.contains(column.className + QLatin1Char('.') + member + QStringLiteral("_h_") + column.tag))
            row.removeMember(member);
    }
}

// Loads the linked children of one row member; false when a class is not registered.
bool loadJoinedChildren(CHIntent &row, const QString &member, const QString &link, int parentId,
                        const QSharedPointer<CDBConnection> &connection)
{
    QString parentClass;
    QString originalMember;
    RowEncoding::splitLinkName(link, parentClass, originalMember);
    const HSharedPtr prototype = CHIntent::getClassPrototype(parentClass);
    if (!prototype)
        return false;
    const HLinkMap links = prototype->readChildLinks(connection, originalMember, parentClass, parentId);
    for (auto it = links.cbegin(); it != links.cend(); ++it) {
        QString childClass;
        QString childMember;
        RowEncoding::splitLinkName(it.value(), childClass, childMember);
        CHIntent *child = CHIntent::createInstance(childClass, false);
        // An unregistered child class fails the whole join, while a child whose row can't be
        // loaded is skipped below.
        if (!child)
            return false;
        child->setInt(kId, it.key());
        if (child->syncRecord(connection, false, false) > 0) {
            // A list member collects the children; a single member is set again for each loaded
            // link, so the last one stays.
            if (row.getMemberType(member) == CHIntent::s_hSharedPtrType)
                row.setHIntentObject(member, child, false);
            else
                row.appendToHIntentList(member, child, false);
        }
        delete child;
    }
    return true;
}

} // namespace

HIntentList CHIntent::findJoined(QStringList &fields, bool &ok, const QString &condition, QString &groupBy,
                                 bool distinct, int offset, int limit)
{
    HIntentList result;
    ok = false;
    if (fields.isEmpty())
        return result;
    QString parsed;
    if (!condition.isEmpty()) {
        // A condition that doesn't parse ends the search with ok false instead of running the
        // query without a filter.
        parsed = CConditionParser(condition).parse();
        if (parsed.isEmpty())
            return result;
    }

    // Whole-class entries are replaced by one entry per member, at the end.
    for (int index = 0; index < fields.size();) {
        fields[index].remove(QLatin1Char(' '));
        const QString entry = fields.at(index);
        if (!entry.contains(QLatin1Char('.')))
            return result;
        const QString selected = entry.contains(QLatin1Char('(')) && entry.contains(QLatin1Char(')'))
                                     ? entry.left(entry.indexOf(QLatin1Char('(')))
                                     : entry;
        if (selected.section(QLatin1Char('.'), 1, 1).trimmed() != QLatin1String("*")) {
            ++index;
            continue;
        }
        // The entry is removed before its members are appended: A.*, B.x becomes B.x, A.m1, A.m2
        // for a class with members m1 and m2. The scan then restarts from the front because the
        // positions have shifted; entries already checked simply pass again.
        fields.removeAt(index);
        if (!getQualifiedMemberNames(entry.left(entry.indexOf(QLatin1Char('.'))).trimmed(), fields))
            return result;
        index = 0;
    }

    QString sql = distinct ? QStringLiteral("SELECT DISTINCT ") : QStringLiteral("SELECT ");
    QStringList classes;
    // Serves two purposes: its keys are the classes already listed in FROM, its values the record
    // ids of the row being read.
    QHash<QString, int> classIds;
    // Gets the id column of a class when the class is first met and loses it when the caller
    // selects that column; the rest are added to the query below.
    QStringList idColumns;
    for (const QString &field : fields) {
        QString entry = field;
        entry.remove(QLatin1Char(' '));
        if (!entry.contains(QLatin1Char('.')))
            return result;
        QString column;
        QString alias;
        if (entry.contains(QLatin1Char('(')) && entry.contains(QLatin1Char(')'))) {
            // A.title(t) becomes A.title(t here, so the text after the parenthesis, t, is the
            // alias and A.title is the member to resolve. Without parentheses the member name is
            // its own alias.
            entry.remove(QLatin1Char(')'));
            alias = entry.section(QLatin1Char('('), 1, 1);
            column = getQualifiedColumnName(entry.left(entry.indexOf(QLatin1Char('('))));
        } else {
            column = getQualifiedColumnName(entry.trimmed());
            alias = entry.section(QLatin1Char('.'), 1, 1);
        }
        const int dot = column.indexOf(QLatin1Char('.'));
        const QString columnName = column.mid(dot + 1);
        QString member;
        QString tag;
        if (column.isEmpty() || alias.isEmpty() || !RowEncoding::splitColumnName(columnName, member, tag))
            return result;
        tag = tag.section(QStringLiteral("_h_"), 0, 0);
        if (tag.contains(QLatin1String("HINTENT")))
            tag += QStringLiteral("_orig_") + member;
        const QString className = column.left(dot);
        // The alias carries what is needed to decode the result column, such as A___t_h_STRING for
        // A.title(t); parseJoinedAlias() depends on this form.
        sql += column + QStringLiteral(" AS ")
               + CDBStatement::quoteIdentifier(className + QStringLiteral("___") + alias + QStringLiteral("_h_") + tag)
               + QLatin1Char(',');
        if (!classIds.contains(className)) {
            classIds.insert(className, 0);
            classes.append(className);
            idColumns.append(className + QLatin1Char('.') + kIdColumn);
        }
        if (columnName.contains(kIdColumn))
            idColumns.removeAll(column);
    }
    // Child links need the parent's record id, so id columns that weren't requested are selected
    // too. With distinct they take part in the comparison: rows with equal requested values from
    // different records stay separate.
    for (const QString &idColumn : idColumns)
        sql += idColumn + QStringLiteral(" AS ") + QString(idColumn).replace(QLatin1Char('.'), QLatin1String("___"))
               + QLatin1Char(',');
    if (sql.endsWith(QLatin1Char(',')))
        sql.chop(1);
    sql += QStringLiteral(" FROM ") + classes.join(QLatin1Char(',')) + kOtherClassesMarker;

    QStringList otherClasses;
    // The resolver has a side effect: a class met in the condition but not among the fields is
    // noted once. Fields of A with a condition on B.x give FROM A,B.
    const QString where = translateCondition(parsed, [&](const QString &qualified) {
        const QString column = getQualifiedColumnName(qualified);
        const QString className = column.left(column.indexOf(QLatin1Char('.')));
        if (!column.isEmpty() && !classIds.contains(className) && !otherClasses.contains(className))
            otherClasses.append(className);
        return column;
    });
    // parsed tells a missing condition from one that couldn't be translated: the first runs
    // without WHERE, the second returns with ok false.
    if (!parsed.isEmpty()) {
        if (where.isEmpty())
            return result;
        sql += QStringLiteral(" WHERE ") + where;
    }
    sql.replace(kOtherClassesMarker,
                otherClasses.isEmpty() ? QString() : QLatin1Char(',') + otherClasses.join(QLatin1Char(',')));
    if (!groupBy.isEmpty()) {
        groupBy = getQualifiedColumnName(groupBy);
        if (groupBy.isEmpty())
            return result;
        sql += QStringLiteral(" GROUP BY ") + groupBy;
    }
    // With a limit of -1 the clause is left out, and offset is then ignored.
    if (limit != -1)
        sql += offset == 0 ? QStringLiteral(" LIMIT %1").arg(limit) : QStringLiteral(" LIMIT %1 , %2").arg(offset).arg(limit);

    CDBConnectionPool *pool = CDBConnectionPool::getInstance();
    QSharedPointer<CDBConnection> connection = pool->getConnection();
    CDBStatement *statement = connection->prepareStatement(sql);
    if (statement && !statement->execute()) {
        statement->printError(QString());
    } else if (statement) {
        bool failed = false;
        while (!failed && statement->getColumnCount() > 0) {
            const HSharedPtr row(createInstance(QStringLiteral("CHIntent"), true));
            QHash<QString, QString> childLinks;
            // The row is read in two passes, columns first and children second. The added id
            // columns stand at the end of the select list, so the parent's id may not be known yet
            // while an earlier child column is read.
            for (int index = 0; index < statement->getColumnCount(); ++index) {
                JoinedColumn column;
                if (parseJoinedAlias(statement->getColumnName(index), column))
                    readJoinedColumn(*row, column, *statement, index, classIds, idColumns, childLinks);
            }
            for (auto it = childLinks.cbegin(); !failed && it != childLinks.cend(); ++it) {
                const QString parentClass = it.value().section(QStringLiteral("_h_"), 0, 0);
                failed = !loadJoinedChildren(*row, it.key(), it.value(), classIds.value(parentClass), connection);
            }
            if (failed)
                break;
            result.append(row);
            if (!statement->next())
                break;
        }
        // One failed row also drops the rows read before it, so the caller gets no partial result.
        // A query without rows counts as success.
        if (failed)
            result.clear();
        else
            ok = true;
    }
    if (statement)
        connection->releaseStatement(statement);
    pool->releaseConnection(connection, false);
    return result;
}
