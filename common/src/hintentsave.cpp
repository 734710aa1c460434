/*
 * Writes object trees to their tables and reads them back. insert() and sync() validate the
 * object, take a pooled connection and hand over to insertRecord or syncRecord, which go down
 * through the children on that same connection. The member h_id picks the route: -1 means no row
 * yet and leads to an INSERT, another value to an UPDATE or SELECT of that row. Parent and child
 * rows are tied by rows in the parent's "_polymorphic" table, so a parent needs its id before its
 * children can be written.
 */
#include "dbconnection.h"
#include "dbconnectionpool.h"
#include "dbstatement.h"
#include "hintent.h"
#include "rowencoding.h"

#include <cstdio>
#include <typeinfo>

namespace {

const QString kId = QStringLiteral("h_id");

// The SQL text and the binding both take the name from here, so they agree: created_at becomes
// :createdat. Members of one class must differ by more than underscores, or they would share a
// parameter.
QString parameterName(const QString &member)
{
    return QLatin1Char(':') + QString(member).remove(QLatin1Char('_'));
}

QString idLiteral(int id)
{
    return CDBStatement::quoteLiteral(QString::number(id));
}

// True when the object has a row: an h_id other than the never-inserted -1.
bool isStored(const CHIntent &object)
{
    // An h_id that cannot be read as a number counts as not stored, just like -1.
    bool ok = false;
    const int id = object.getInt(kId, ok);
    return ok && id != -1;
}

// The objects of a tree that have no row yet.
void collectUnstored(CHIntent &object, QList<CHIntent *> &unstored)
{
    // Must run before the first insert, since afterwards new objects have ids and look like stored
    // ones. A stored object is not listed, but its children are still visited because a new one
    // may hang below it. The pointers own nothing and are good only while the tree holds its
    // objects.
    if (!isStored(object))
        unstored.append(&object);
    for (const QString &name : object.getMemberNames())
        for (const HSharedPtr &child : RowEncoding::heldChildren(object, name))
            collectUnstored(*child, unstored);
}

// Binds every member that has a parameter in the statement.
bool bindMembers(CHIntent &object, CDBStatement *statement)
{
    for (const QString &name : object.getMemberNames()) {
        const int index = statement->getParameterIndex(parameterName(name));
        // Index 0 means the statement has no such parameter. The INSERT leaves out h_id, for
        // instance, and that member is then skipped instead of failing the save.
        if (index != 0 && !object.bindMember(name, index, statement, object.findMember(name)))
            return false;
    }
    return true;
}

// Stores one column into the member of the same name. Tags are compared exactly here.
void decodeColumn(CHIntent &object, const QString &member, const QString &tag, const CDBStatement &statement,
                  int index)
{
    // The type is turned back into its tag and compared with the one read. If they differ, the
    // column goes to storeColumn as type 0 and not as the type that was first matched.
    int type = CHIntent::typeFromTag(tag);
    if (RowEncoding::tagForType(type) != tag)
        type = 0;
    if (type == CHIntent::s_hSharedPtrType) {
        // The column of a single child holds its class name. An empty instance is put into the
        // member here, and reloadChildren fills it later from its own row. The instance made here
        // stays owned by this function, hence the delete.
        CHIntent *child = CHIntent::createInstance(statement.getColumnText(index), false);
        if (child) {
            object.setHIntentObject(member, child, false);
            delete child;
        }
    } else if (type == CHIntent::s_hIntentListType) {
        // The elements come from the link rows.
        object.setHIntentList(member, HIntentList(), false);
    } else {
        RowEncoding::storeColumn(object, member, type, statement, index);
    }
}

bool isChildMember(const CHIntent &object, const QString &name)
{
    const int type = object.getMemberType(name);
    return type == CHIntent::s_hSharedPtrType || type == CHIntent::s_hIntentListType;
}

// Reconciles the children of every child member with their link rows: linked ones are
// written back in place, new ones inserted and linked, unlinked ones deleted with their
// subtree. With its own transaction the first failure ends the step.
bool writeBackChildren(CHIntent &object, const QSharedPointer<CDBConnection> &connection, int id,
                       bool ownTransaction)
{
    const QString className = object.getClassName();
    for (const QString &name : object.getMemberNames()) {
        if (!isChildMember(object, name))
            continue;
        // The map starts with the links stored for this member, and each child written back is
        // crossed off. With links to 4, 5 and 6 and a member holding 4, 6 and a new object, 4 and
        // 6 are updated, the new one is inserted and linked, and 5 remains to be deleted.
        HLinkMap links = object.readChildLinks(connection, name, className, id);
        for (const HSharedPtr &child : RowEncoding::heldChildren(object, name)) {
            bool ok = false;
            const int childId = child->getInt(kId, ok);
            if (!ok)
                continue;
            const QString link = RowEncoding::linkName(child->getClassName(), name);
            bool done;
            // Id and link name must both match. A child that has a row but no link under this
            // member takes the other branch, which updates its row and adds the link.
            if (childId != -1 && links.contains(childId, link)) {
                // syncRecord returns the row id, or 0 on failure.
                done = child->syncRecord(connection, true, false) > 0;
                links.remove(childId, link);
            } else {
                done = object.insertChildLink(connection, child, className, id, name);
            }
            if (!done && ownTransaction)
                return false;
        }
        // What is left in the map is linked in the database but no longer held by the object.
        for (auto it = links.cbegin(); it != links.cend(); ++it) {
            QString childClass;
            QString member;
            RowEncoding::splitLinkName(it.value(), childClass, member);
            if (!object.deleteChildRecord(connection, it.key(), childClass, member, id, className) && ownTransaction)
                return false;
        }
    }
    return true;
}

// Loads the children recorded in the object's link rows into its child members.
bool reloadChildren(CHIntent &object, const QSharedPointer<CDBConnection> &connection, int id)
{
    // An empty member name reads the links of all members at once. This relies on decodeColumn
    // having run first: it put an instance into each single-child member and emptied the lists, so
    // that elements appended here do not pile up on a repeated read.
    const HLinkMap links = object.readChildLinks(connection, QString(), object.getClassName(), id);
    for (auto it = links.cbegin(); it != links.cend(); ++it) {
        QString childClass;
        QString member;
        RowEncoding::splitLinkName(it.value(), childClass, member);
        const int type = object.getMemberType(member);
        bool ok = false;
        if (type == CHIntent::s_hSharedPtrType) {
            const HSharedPtr child = object.getHIntent(member, ok);
            if (ok && child) {
                // The id must be set first because syncRecord selects the row by it.
                child->setInt(kId, it.key());
                child->syncRecord(connection, false, false);
            }
        } else if (type == CHIntent::s_hIntentListType) {
            CHIntent *child = CHIntent::createInstance(childClass, false);
            // The id belongs to the table of childClass, so an instance of another class would
            // read a foreign row. The reload then ends, and syncRecord reports 0.
            if (!child || child->getClassName() != childClass) {
                delete child;
                return false;
            }
            child->setInt(kId, it.key());
            child->syncRecord(connection, false, false);
            object.appendToHIntentList(member, child, false);
            delete child;
        }
    }
    return true;
}

} // namespace

// The registered prototype fixes which columns exist, so the object must have the same member
// names; children are checked in the same way. It runs before a connection is taken, and the
// reason for a refusal is printed to standard output.
bool CHIntent::validateForSave()
{
    if (!isClassRegistered(m_className)) {
        std::printf("Save failed : class %s is not registered with CHIntent\n", m_className.toLatin1().constData());
        return false;
    }
    const HSharedPtr prototype = getClassPrototype(m_className);
    // A differing prototype name is refused only when both objects agree on the active-record
    // flag.
    if (prototype->getClassName() != m_className && prototype->isActiveRecord() == m_activeRecord) {
        std::printf("Save failed : Original class name %s is different from the registered class name %s\n",
                    m_className.toLatin1().constData(), prototype->getClassName().toLatin1().constData());
        return false;
    }
    const QStringList registered = prototype->getMemberNames();
    QStringList names = getMemberNames();
    // An empty registered list passes this test, but then no name is crossed off below, so an
    // object that has members is still refused at the end.
    if (!registered.isEmpty() && registered.size() != names.size()) {
        std::printf("%s", QStringLiteral("Save failed : Original registered members list:\n %1 \n Current saveing "
                                         "members list: \n %2 \n")
                              .arg(registered.join(QLatin1Char('\n')), names.join(QLatin1Char('\n')))
                              .toLatin1()
                              .constData());
        return false;
    }
    for (const QString &name : registered) {
        if (!hasMember(name)) {
            std::printf("Save failed : %s registered member %s type is different from the saving member type\n",
                        m_className.toLatin1().constData(), name.toLatin1().constData());
            return false;
        }
        const int type = getMemberType(name);
        bool ok = false;
        if (type == s_hSharedPtrType) {
            const HSharedPtr child = getHIntent(name, ok);
            // A null child is accepted, since an empty member has nothing to write.
            if (child && !child->validateForSave())
                return false;
        } else if (type == s_hIntentListType) {
            const HIntentList children = getHIntentList(name, ok);
            for (int index = 0; index < children.size(); ++index) {
                const HSharedPtr &child = children.at(index);
                if (!child || child->validateForSave())
                    continue;
                const HSharedPtr &first = children.first();
                // Compares the classes of the two objects. The null test has to come first because
                // the second operand dereferences the first element.
                if (!first || typeid(*child) != typeid(*first)) {
                    std::printf("Save failed : HIntent array %s has mismatched objects. Array start with = %s got one "
                                "%s at index %d\n",
                                name.toLatin1().constData(), first ? typeid(*first).name() : "", typeid(*child).name(),
                                index);
                    return false;
                }
            }
        }
        // Each registered name is crossed off, so a name left at the end is a member the class did
        // not register.
        names.removeOne(name);
    }
    return names.isEmpty();
}

// Returns the row id, or 0 on failure. An object that already has a row is updated instead, and
// then the two arguments are not used.
int CHIntent::insert(int parentId, const QString &attachableType)
{
    if (!validateForSave())
        return 0;
    if (isStored(*this))
        return sync(true);
    CDBConnectionPool *pool = CDBConnectionPool::getInstance();
    QSharedPointer<CDBConnection> connection = pool->getConnection();
    const int id = insertRecord(connection, parentId, attachableType);
    pool->releaseConnection(connection, false);
    return id;
}

int CHIntent::sync(bool write)
{
    if (!validateForSave())
        return 0;
    bool ok = false;
    // Without a row there is nothing to read, so only a write goes on. insert() calls sync() only
    // for an object with a row, and sync() calls insert() only for one without, so the two cannot
    // call each other endlessly.
    if (getInt(kId, ok) == -1 && ok)
        return write ? insert(-1, QString()) : 0;
    CDBConnectionPool *pool = CDBConnectionPool::getInstance();
    QSharedPointer<CDBConnection> connection = pool->getConnection();
    const int id = syncRecord(connection, write, true);
    pool->releaseConnection(connection, false);
    return id;
}

// A parent class name marks a nested call, which works inside the transaction of the outermost
// one. It begins, commits and rolls back nothing itself; it returns 0 and leaves the undoing to
// that caller.
int CHIntent::insertRecord(const QSharedPointer<CDBConnection> &connection, int parentId,
                           const QString &attachableType)
{
    const bool nested = !attachableType.isEmpty();
    if (!nested && !transaction(connection, true))
        return 0;
    // Collected by the outermost call alone, as its list already covers the whole tree.
    QList<CHIntent *> unstored;
    if (!nested)
        collectUnstored(*this, unstored);
    CDBStatement *statement = nullptr;
    auto fail = [&]() {
        if (statement) {
            statement->printError(m_className);
            connection->releaseStatement(statement);
        }
        if (!nested) {
            rollback(connection);
            // The rows are gone: ids handed out in this transaction would point at nothing.
            for (CHIntent *object : unstored)
                object->resetActiveRecordMembers();
        }
        return 0;
    };

    // Set before the columns are gathered so that these values are part of the inserted row. They
    // repeat on the child's side what the link row records on the parent's side.
    setInt(QStringLiteral("attachable_id"), parentId);
    setString(QStringLiteral("attachable_type"), attachableType);
    setString(QStringLiteral("created_at"), RowEncoding::timestamp());
    setString(QStringLiteral("update_at"), RowEncoding::timestamp());

    QStringList columns;
    QStringList parameters;
    for (const QString &name : getMemberNames()) {
        // The database assigns the row id, so the column is left out. Both lists grow in the same
        // pass, which keeps each column beside its parameter.
        if (name == kId)
            continue;
        columns.append(getColumnName(name, findMember(name)));
        parameters.append(parameterName(name));
    }
    statement = connection->prepareStatement(QStringLiteral("INSERT INTO %1 (%2) VALUES(%3);")
                                                 .arg(m_className, columns.join(QLatin1Char(',')),
                                                      parameters.join(QLatin1Char(','))));
    if (!statement || !bindMembers(*this, statement) || !statement->execute())
        return fail();
    connection->releaseStatement(statement);

    // SQLite keeps this value per connection and changes it with each insert. It must be read on
    // the same connection and before a child or link row is written.
    statement = connection->prepareStatement(QStringLiteral("SELECT last_insert_rowid()"));
    if (!statement || !statement->execute())
        return fail();
    const int id = statement->getColumnInt(0);
    setInt(kId, id);
    connection->releaseStatement(statement);

    // Children come last because their rows and link rows both store the id just obtained.
    for (const QString &name : getMemberNames())
        for (const HSharedPtr &child : RowEncoding::heldChildren(*this, name))
            if (!insertChildLink(connection, child, m_className, id, name))
                return fail();

    if (!nested && !transaction(connection, false))
        return 0;
    return id;
}

// A new child is inserted, while one that has a row is attached to this parent and updated. Either
// way its row is written before the link that names it.
bool CHIntent::insertChildLink(const QSharedPointer<CDBConnection> &connection, HSharedPtr child,
                               const QString &parentClassName, int parentId, const QString &memberName)
{
    if (!child)
        return false;
    bool ok = false;
    int childId = child->getInt(kId, ok);
    if (ok && childId == -1) {
        childId = child->insertRecord(connection, parentId, parentClassName);
    } else {
        child->setInt(QStringLiteral("attachable_id"), parentId);
        child->setString(QStringLiteral("attachable_type"), parentClassName);
        childId = child->syncRecord(connection, true, false);
    }
    // Both routes report failure with 0, and then no link row is written.
    if (childId <= 0)
        return false;
    // The link keeps the child's class, to find its table, and the member name, to know where it
    // belongs on reading. Bar 8 in member items of Foo 3 is stored in Foo_polymorphic as 3, 8,
    // Bar, items.
    return executeStatement(connection,
                            QStringLiteral("INSERT INTO %1_polymorphic (parent_id,child_id,child_type,child_name) "
                                           "VALUES(%2,%3,%4,%5);")
                                .arg(parentClassName, idLiteral(parentId), idLiteral(childId),
                                     CDBStatement::quoteLiteral(child->getClassName()),
                                     CDBStatement::quoteLiteral(memberName)),
                            false);
}

// With write false the row is read into the object, otherwise the object is written over its row;
// children follow in the same direction. The result is the row id or 0. ownTransaction matters
// only for writing, as reading begins no transaction.
int CHIntent::syncRecord(const QSharedPointer<CDBConnection> &connection, bool write, bool ownTransaction)
{
    bool ok = false;
    const int id = getInt(kId, ok);
    CDBStatement *statement = nullptr;

    if (!write) {
        statement = connection->prepareStatement(
            QStringLiteral("SELECT * FROM %1 WHERE h_id_h_LONGLONG  = %2").arg(m_className, idLiteral(id)));
        if (!statement)
            return 0;
        if (!statement->execute()) {
            statement->printError(QString());
            connection->releaseStatement(statement);
            return 0;
        }
        // No columns means that no row has this id.
        if (statement->getColumnCount() == 0) {
            connection->releaseStatement(statement);
            return 0;
        }
        do {
            for (int index = 0; index < statement->getColumnCount(); ++index) {
                QString member;
                QString tag;
                // The column name is split into member name and type tag. A column for which the
                // object has no member is ignored.
                if (RowEncoding::splitColumnName(statement->getColumnName(index), member, tag) && hasMember(member))
                    decodeColumn(*this, member, tag, *statement, index);
            }
        } while (statement->next());
        // The statement is given back before the children are read, so a deep tree does not keep
        // one open per level.
        connection->releaseStatement(statement);
        return reloadChildren(*this, connection, id) ? id : 0;
    }

    if (ownTransaction && !transaction(connection, true))
        return 0;
    auto fail = [&]() {
        if (statement) {
            statement->printError(m_className);
            connection->releaseStatement(statement);
        }
        if (ownTransaction)
            rollback(connection);
        return 0;
    };
    // A write renews update_at, while created_at goes back with the value the object holds.
    setString(QStringLiteral("update_at"), RowEncoding::timestamp());
    QStringList assignments;
    // h_id is assigned as well, with the very value the WHERE clause selects, so the row keeps its
    // id. A member update_at ends in "=:updateat".
    for (const QString &name : getMemberNames())
        if (name != QLatin1String("id"))
            assignments.append(getColumnName(name, findMember(name)) + QLatin1Char('=') + parameterName(name));
    statement = connection->prepareStatement(QStringLiteral("UPDATE %1 SET <replace> WHERE h_id_h_LONGLONG=%2")
                                                 .arg(m_className, idLiteral(id))
                                                 .replace(QLatin1String("<replace>"), assignments.join(QLatin1Char(','))));
    if (!statement || !bindMembers(*this, statement) || !statement->execute())
        return fail();
    connection->releaseStatement(statement);

    // This can be false only with an own transaction, so the rollback undoes the update above and
    // the children written so far.
    if (!writeBackChildren(*this, connection, id, ownTransaction)) {
        rollback(connection);
        return 0;
    }
    if (ownTransaction && !transaction(connection, false))
        return 0;
    return id;
}

// Integers and doubles are bound as numbers; other types, lists and booleans included, go through
// encodeText and are stored as text.
bool CHIntent::bindMember(const QString &, int parameterIndex, CDBStatement *statement, QVariant *value)
{
    if (!statement || !value)
        return false;
    switch (value->userType()) {
    case QMetaType::LongLong: return statement->bindLongLong(parameterIndex, value->toLongLong());
    case QMetaType::Double: return statement->bindDouble(parameterIndex, value->toDouble());
    default: break;
    }
    bool ok = false;
    // The length passed on is counted in UTF-8 bytes, not characters: a single "é" counts as 2. A
    // value that cannot be encoded is not bound, and the false result ends the save of this
    // object.
    const QByteArray text = RowEncoding::encodeText(*value, ok).toUtf8();
    return ok && statement->bindText(parameterIndex, text.constData(), text.size());
}

// Maps child ids to link names packed from class and member; an empty memberName takes in all
// members. A failed statement gives an empty map, the same as a parent without children.
HLinkMap CHIntent::readChildLinks(const QSharedPointer<CDBConnection> &connection, const QString &memberName,
                                  const QString &className, int parentId)
{
    HLinkMap links;
    if (className.isEmpty() || parentId <= 0)
        return links;
    // The class may come from a stored link row: quoted as a name, never as SQL.
    const QString table = CDBStatement::quoteIdentifier(className + QStringLiteral("_polymorphic"));
    const QString sql =
        memberName.isEmpty()
            ? QStringLiteral("SELECT child_id , child_type, child_name FROM  %1 WHERE parent_id=%2")
                  .arg(table, idLiteral(parentId))
            : QStringLiteral("SELECT child_id , child_type , child_name FROM  %1 WHERE parent_id=%2 AND child_name=%3")
                  .arg(table, idLiteral(parentId), CDBStatement::quoteLiteral(memberName));
    CDBStatement *statement = connection->prepareStatement(sql);
    if (!statement)
        return links;
    if (!statement->execute()) {
        statement->printError(m_className);
        connection->releaseStatement(statement);
        return links;
    }
    if (statement->getColumnCount() > 0) {
        do {
            // Declared inside the loop so that nothing carries over from the previous row.
            int childId = 0;
            QString childType;
            QString childName;
            for (int index = 0; index < statement->getColumnCount(); ++index) {
                const QString column = statement->getColumnName(index);
                // These columns carry no type tag, so whole names are compared; the one left over
                // is child_name.
                if (column == QLatin1String("child_id"))
                    childId = statement->getColumnInt(index);
                else if (column == QLatin1String("child_type"))
                    childType = statement->getColumnText(index);
                else
                    childName = statement->getColumnText(index);
            }
            // A link without id, class or member name could not be followed, so it is left out.
            if (childId != 0 && !childType.isEmpty() && !childName.isEmpty())
                links.insert(childId, RowEncoding::linkName(childType, childName));
        } while (statement->next());
    }
    connection->releaseStatement(statement);
    return links;
}
