/*
 * Deletes stored objects together with the rows linked below them, and also holds in-memory
 * helpers that copy members, drop list elements and follow a path of members. Links between rows
 * live in a "_polymorphic" table beside each parent's table; deletion reads them first, works down
 * to the lowest rows and then removes each row with its links. remove() starts from an object in
 * memory, while the removeBy functions run a SELECT and use the class prototype to delete what it
 * yields. Either way the work stays on one pooled connection inside one transaction.
 */
#include "dbconnection.h"
#include "dbconnectionpool.h"
#include "dbstatement.h"
#include "hintent.h"
#include "rowencoding.h"

namespace {

// Member that holds the row id. Column names add a type tag to the member name, hence
// h_id_h_LONGLONG in the SQL below.
const QString kId = QStringLiteral("h_id");

QString idLiteral(int id)
{
    return CDBStatement::quoteLiteral(QString::number(id));
}

// Class names read from link rows or bookkeeping members are quoted as names.
QString table(const QString &className, const char *suffix = "")
{
    // The suffix is joined before quoting so that the result is one identifier: class Foo gives
    // the single name Foo_polymorphic, not two quoted halves.
    return CDBStatement::quoteIdentifier(className + QLatin1String(suffix));
}

// child_type belongs in the condition because ids are counted per table: a parent can hold child 5
// of one class and child 5 of another, and only the link to the given class may go.
QString deleteLinkToParent(const QString &parentClass, int parentId, int id, const QString &className)
{
    return QStringLiteral("DELETE FROM %1 WHERE parent_id=%2 AND child_id=%3 AND child_type=%4")
        .arg(table(parentClass, "_polymorphic"), idLiteral(parentId), idLiteral(id),
             CDBStatement::quoteLiteral(className));
}

// Drops the links the object owns as a parent. The children have to be deleted before this, as
// these rows are what leads to them.
QString deleteOwnLinks(const QString &className, int id)
{
    return QStringLiteral("DELETE FROM %1_polymorphic WHERE parent_id=%2").arg(className, idLiteral(id));
}

QString deleteRow(const QString &className, int id)
{
    return QStringLiteral("DELETE FROM %1 WHERE h_id_h_LONGLONG=%2").arg(className, idLiteral(id));
}

// Deletes every child the link map names, with its subtree; false at the first failure.
bool deleteLinkedChildren(CHIntent &object, const QSharedPointer<CDBConnection> &connection, const HLinkMap &links,
                          int id, bool stopAtFailure)
{
    // The map's value packs child class and member name into one string, which is split here for
    // each child. With stopAtFailure false a failed child is passed over, the loop goes on and the
    // result is still true.
    for (auto it = links.cbegin(); it != links.cend(); ++it) {
        QString childClass;
        QString member;
        RowEncoding::splitLinkName(it.value(), childClass, member);
        if (!object.deleteChildRecord(connection, it.key(), childClass, member, id, object.getClassName())
            && stopAtFailure)
            return false;
    }
    return true;
}

// The remaining elements stay the same objects.
template <typename List> void removeElement(QVariant &stored, int index)
{
    // value() hands out a copy, so the shortened list must be stored back or the member would stay
    // unchanged. Removing index 1 from a, b, c leaves a, c.
    List list = stored.value<List>();
    list.removeAt(index);
    stored.setValue(list);
}

} // namespace

// Works from link rows alone, without creating objects, and calls itself for the grandchildren
// before touching the child. For A 1 holding B 2 holding C 3, the order is row C 3, link 2 to 3,
// row B 2, link 1 to 2. It neither begins nor ends a transaction; that is up to the caller.
bool CHIntent::deleteChildRecord(const QSharedPointer<CDBConnection> &connection, int childId,
                                 const QString &childClass, const QString &, int parentId, const QString &parentClass)
{
    const HLinkMap links = readChildLinks(connection, QString(), childClass, childId);
    for (auto it = links.cbegin(); it != links.cend(); ++it) {
        QString grandchildClass;
        QString member;
        RowEncoding::splitLinkName(it.value(), grandchildClass, member);
        if (!deleteChildRecord(connection, it.key(), grandchildClass, member, childId, childClass))
            return false;
    }
    return executeStatement(connection,
                            QStringLiteral("DELETE  FROM %1 WHERE h_id_h_LONGLONG=%2")
                                .arg(table(childClass), idLiteral(childId)),
                            false)
           && executeStatement(connection,
                               QStringLiteral("DELETE FROM %1 WHERE parent_id=%2 AND child_id=%3")
                                   .arg(table(parentClass, "_polymorphic"), idLiteral(parentId), idLiteral(childId)),
                               false);
}

bool CHIntent::remove()
{
    CDBConnectionPool *pool = CDBConnectionPool::getInstance();
    QSharedPointer<CDBConnection> connection = pool->getConnection();
    // The result is kept in a variable so that the connection goes back to the pool on success and
    // on failure alike.
    const bool removed = removeRecord(connection, true);
    pool->releaseConnection(connection, false);
    return removed;
}

// Runs in two passes: first the children held in memory, through their own removeRecord so that
// their bookkeeping is reset too, then the children known only from link rows. Nested calls pass
// ownTransaction false and leave begin, commit and rollback to the outermost call.
bool CHIntent::removeRecord(const QSharedPointer<CDBConnection> &connection, bool ownTransaction)
{
    if (ownTransaction && !transaction(connection, true))
        return false;
    bool ok = false;
    const int id = getInt(kId, ok);
    // Without a positive id there are no link rows to look up, but the children held in memory are
    // still visited.
    HLinkMap links = id > 0 ? readChildLinks(connection, QString(), m_className, id) : HLinkMap();

    for (const QString &name : getMemberNames()) {
        for (const HSharedPtr &child : RowEncoding::heldChildren(*this, name)) {
            const int childId = child->getInt(kId, ok);
            // A child that was never inserted has no row to delete, so it is skipped along with
            // whatever it holds.
            if (childId <= 0)
                continue;
            if (!child->removeRecord(connection, false)) {
                if (ownTransaction)
                    rollback(connection);
                return false;
            }
            // Crosses the child off so that the second pass does not delete it again. Id and link
            // name are both needed, since children of different classes can share an id.
            links.remove(childId, RowEncoding::linkName(child->getClassName(), name));
        }
    }
    // This can be false only when ownTransaction is true, because the same flag is passed as
    // stopAtFailure. The rollback therefore ends the transaction begun above.
    if (!deleteLinkedChildren(*this, connection, links, id, ownTransaction)) {
        rollback(connection);
        return false;
    }

    if (id > 0) {
        // These two members point back at the parent. An object saved without one has an empty
        // type and id -1, and then there is no parent link to delete.
        const QString parentClass = getString(QStringLiteral("attachable_type"), ok);
        const int parentId = getInt(QStringLiteral("attachable_id"), ok);
        if (!parentClass.isEmpty() && parentId != -1
            && !executeStatement(connection, deleteLinkToParent(parentClass, parentId, id, m_className), ownTransaction))
            return false;
        if (!executeStatement(connection, deleteOwnLinks(m_className, id), ownTransaction)
            || !executeStatement(connection, deleteRow(m_className, id), ownTransaction))
            return false;
    }
    // The row is deleted, so the object must stop carrying its id.
    resetActiveRecordMembers();
    return ownTransaction ? transaction(connection, false) : true;
}

// The object serves as a prototype here: it supplies the class name and the methods, and its own
// members are not deleted. The rows come from the statement, which already stands on its first row
// after execute().
bool CHIntent::removeSelectedRows(const QSharedPointer<CDBConnection> &connection, const QString &statementText)
{
    CDBStatement *selection = connection->prepareStatement(statementText);
    if (!selection)
        return false;
    if (!selection->execute()) {
        selection->printError(QString());
        connection->releaseStatement(selection);
        return false;
    }
    // A column count of 0 means nothing was selected. That gives false, and no transaction is
    // begun.
    if (selection->getColumnCount() == 0 || !transaction(connection, true)) {
        connection->releaseStatement(selection);
        return false;
    }
    do {
        int id = 0;
        int parentId = -1;
        QString parentClass;
        for (int index = 0; index < selection->getColumnCount(); ++index) {
            const QString column = selection->getColumnName(index);
            // The names are matched by part because they may carry a type tag. A column that was
            // not selected leaves its default, so a SELECT of the id alone skips the parent link
            // below.
            if (column.contains(QLatin1String("h_id")))
                id = selection->getColumnInt(index);
            else if (column.contains(QLatin1String("attachable_id")))
                parentId = selection->getColumnInt(index);
            else if (column.contains(QLatin1String("attachable_type")))
                parentClass = selection->getColumnText(index);
        }
        // In a do-while loop continue jumps to the condition, so next() still moves on to the
        // following row.
        if (id <= 0)
            continue;
        const HLinkMap links = readChildLinks(connection, QString(), m_className, id);
        if (!deleteLinkedChildren(*this, connection, links, id, true)) {
            // The selected rows share one transaction, so a failure at the third also takes back
            // the deletion of the first two.
            rollback(connection);
            connection->releaseStatement(selection);
            return false;
        }
        const bool removed =
            (parentClass.isEmpty() || parentId == -1
             || executeStatement(connection, deleteLinkToParent(parentClass, parentId, id, m_className), true))
            && executeStatement(connection, deleteOwnLinks(m_className, id), true)
            && executeStatement(connection, deleteRow(m_className, id), true);
        if (!removed) {
            connection->releaseStatement(selection);
            return false;
        }
    } while (selection->next());
    const bool committed = transaction(connection, false);
    connection->releaseStatement(selection);
    return committed;
}

bool CHIntent::removeBySQL(HSharedPtr prototype, const QString &statementText)
{
    if (statementText.isEmpty() || !prototype)
        return false;
    CDBConnectionPool *pool = CDBConnectionPool::getInstance();
    QSharedPointer<CDBConnection> connection = pool->getConnection();
    if (!connection->isInitialized())
        return false;
    const bool removed = prototype->removeSelectedRows(connection, statementText);
    pool->releaseConnection(connection, false);
    return removed;
}

bool CHIntent::removeAll(const QString &className)
{
    if (!isClassRegistered(className))
        return false;
    // The name enters the SQL text as it is, which is why the registration check comes first.
    return removeBySQL(getClassPrototype(className), QStringLiteral("SELECT h_id_h_LONGLONG FROM %1").arg(className));
}

bool CHIntent::removeByAttribute(const QString &className, const QString &name, const QString &value)
{
    if (!isClassRegistered(className))
        return false;
    // The prototype builds the SELECT and removeBySQL deletes what it yields; an empty query text
    // gives false.
    const HSharedPtr prototype = getClassPrototype(className);
    return removeBySQL(prototype,
                       prototype->getSelectByAttributeQuery(name, value, 0, 9999, kId, true, true));
}

bool CHIntent::removeByAttributes(const QString &className, const QStringList &names, const QStringList &values)
{
    if (!isClassRegistered(className))
        return false;
    const HSharedPtr prototype = getClassPrototype(className);
    return removeBySQL(prototype,
                       prototype->getSelectByAttributesQuery(names, values, 0, 9999, kId, true, true));
}

// True means that at least one member passed the filter. An object with nothing but bookkeeping
// members gives false and leaves the target unchanged.
bool CHIntent::copyMembersTo(HSharedPtr target, const QStringList &excludedNames)
{
    if (!target)
        return false;
    bool copied = false;
    for (const QString &name : getMemberNames()) {
        // Bookkeeping members stay behind so that the target keeps its own row id and parent
        // instead of taking over those of the source.
        if (isActiveRecordMember(name) || name.contains(QLatin1String("__attr")) || excludedNames.contains(name))
            continue;
        copied = true;
        const int type = getMemberType(name);
        bool ok = false;
        if (type == QMetaType::LongLong)
            target->setInt(name, getInt(name, ok));
        else if (type == s_hSharedPtrType)
            target->setHIntent(name, getHIntent(name, ok), true);
        else if (type == s_hIntentListType)
            target->setHIntentList(name, getHIntentList(name, ok), true);
        else if (type == QMetaType::Bool)
            target->setBool(name, getBool(name, ok));
        else if (type == QMetaType::Double)
            target->setDouble(name, getDouble(name, ok));
        else if (type == QMetaType::QString)
            target->setString(name, getString(name, ok));
        else if (type == QMetaType::QStringList)
            target->setStringList(name, getStringList(name, ok));
        else if (type == s_intListType)
            target->setIntList(name, getIntList(name, ok));
        else if (type == s_doubleListType)
            target->setDoubleList(name, getDoubleList(name, ok));
        else if (type == s_boolListType)
            target->setBoolList(name, getBoolList(name, ok));
    }
    return copied;
}

bool CHIntent::copyMembers(HSharedPtr source, HSharedPtr target, const QStringList &excludedNames)
{
    return source && source->copyMembersTo(target, excludedNames);
}

// Children come before the object itself, and each decides by its own m_activeRecord. An object
// without that flag is left alone, but its children are still visited. The tree must not contain
// itself, or the recursion would not end.
void CHIntent::resetActiveRecordMembersRecursively()
{
    for (const QString &name : getMemberNames())
        for (const HSharedPtr &child : RowEncoding::heldChildren(*this, name))
            child->resetActiveRecordMembersRecursively();
    if (m_activeRecord)
        resetActiveRecordMembers();
}

bool CHIntent::removeListElementAt(const QString &name, int index)
{
    // getListSize is -1 for members that are no list.
    QVariant *stored = findMember(name);
    // For a member that is no list the size -1 makes even index 0 too large, so the last branch
    // below is left with object lists.
    if (!stored || index < 0 || index >= getListSize(name))
        return false;
    const int type = stored->userType();
    if (type == QMetaType::QStringList)
        removeElement<QStringList>(*stored, index);
    else if (type == s_intListType)
        removeElement<IntList>(*stored, index);
    else if (type == s_doubleListType)
        removeElement<DoubleList>(*stored, index);
    else if (type == s_boolListType)
        removeElement<BoolList>(*stored, index);
    else
        removeElement<HIntentList>(*stored, index);
    return true;
}

// The path a, b gives member b of the object in member a. An empty path gives null, not the
// starting object.
HSharedPtr getHIntentByPath(HSharedPtr object, const QStringList &names)
{
    HSharedPtr current = names.isEmpty() ? HSharedPtr() : object;
    for (const QString &name : names) {
        // A step that found nothing leaves null, which ends the walk here before the next name is
        // looked up.
        if (!current)
            return HSharedPtr();
        bool ok = false;
        current = current->getHIntent(name, ok);
    }
    return current;
}
