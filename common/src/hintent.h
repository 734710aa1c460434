/*
 * Declares records whose members live in a name-to-variant table and which can be stored as rows
 * of a database table named after their class. A prototype registered under the class name
 * supplies the member list from which tables and queries are built. Finders take a class name,
 * select row ids, then set h_id on an instance and load it with syncRecord(). Classes therefore
 * have to be registered before createTables() or a finder can use them. CHIntentInheritor adds a
 * base for data classes on top of the same member table and registry.
 */
#pragma once

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QMultiMap>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <string>

class CHIntent;
class CHIntentInheritor;
class CDBConnection;
class CDBStatement;
class QXmlStreamWriter;

typedef QSharedPointer<CHIntent> HSharedPtr;
typedef QList<HSharedPtr> HIntentList;
typedef QList<qlonglong> IntList;
typedef QList<double> DoubleList;
typedef QList<bool> BoolList;
// Child id -> link name, one entry per link row read.
typedef QMultiMap<int, QString> HLinkMap;

// Makes the pointer and list types known to Qt's meta-type system, so that a QVariant in the
// member table can hold them and report them through userType().
Q_DECLARE_METATYPE(HSharedPtr)
Q_DECLARE_METATYPE(HIntentList)
Q_DECLARE_METATYPE(IntList)
Q_DECLARE_METATYPE(DoubleList)
Q_DECLARE_METATYPE(BoolList)

// An active record: a class name plus a table of named, typed members; child
// members make every object the root of a tree.
class CHIntent
{
public:
    // Returned by getters when ok is false.
    static constexpr qlonglong kMissingInteger = -3276890;
    static constexpr double kMissingDouble = -65335.0;
    static constexpr qlonglong kMissingIntListElement = -32768;

    // Variant user type ids of the registered value types.
    static int s_hSharedPtrType;
    // These ids are plain variables, not compile-time constants, so they can't be used as case
    // labels; typeFromTag() skips those that are still 0.
    static int s_hIntentListType;
    static int s_intListType;
    static int s_doubleListType;
    static int s_boolListType;

    CHIntent();
    explicit CHIntent(const QString &className);
    CHIntent(const CHIntent &other);

    // Virtual slots in this order: assignment, destructor, clone, create, insert, sync, remove.
    virtual CHIntent &operator=(const CHIntent &other);
    virtual ~CHIntent();
    virtual CHIntent *clone() const;
    virtual CHIntent *create() const;
    virtual int insert(int parentId, const QString &attachableType);
    virtual int sync(bool write);
    virtual bool remove();

    void clear();
    void copyFrom(const CHIntent &other);
    // Same class, bookkeeping and members, children compared by what they hold.
    bool hasSameContent(const CHIntent &other) const;
    // Assignment that leaves a record holding the same content as it is: a cache refreshed at
    // every poll then keeps its allocations instead of spreading new copies over the heap.
    void assignIfDifferent(const CHIntent &other);
    // The members this record holds otherwise than before does: changed, added or dropped.
    QStringList changedMembersSince(const CHIntent &before) const;
    // This record's value of each named member written onto target (children copied); a member
    // this record lacks is dropped there.
    void applyMembersTo(CHIntent &target, const QStringList &names) const;
    void setClassName(const QString &className);
    QString getClassName() const;
    void setParent(CHIntent *parent);
    CHIntent *getParent() const;
    void enableActiveRecord();
    void resetActiveRecordMembers();
    void removeActiveRecordMembers();
    // One of h_id, attachable_id, attachable_type, created_at, update_at.
    static bool isActiveRecordMember(const QString &name);
    bool addUniqueMember(const QString &name);
    QStringList getUniqueMembers() const;
    // createTables() passes over a class whose prototype answers false here, and the name lookups
    // of the join finder refuse it with a console message. findAll() and the attribute finders
    // don't ask.
    bool isActiveRecord() const;

    // --- member table ---
    bool hasMember(const QString &name) const;
    // Hands out a writable pointer even on a const record, and null when the member is absent.
    // convertMemberType() assigns through it, which replaces value and type in place.
    QVariant *findMember(const QString &name) const;
    bool removeMember(const QString &name);
    int getMemberType(const QString &name) const;
    QStringList getMemberNames() const;
    int getListSize(const QString &name) const;
    bool convertMemberToList(const QString &name);

    // --- typed accessors ---
    qlonglong getLongLong(const QString &name, bool &ok) const;
    int getInt(const QString &name, bool &ok) const;
    bool getBool(const QString &name, bool &ok) const;
    double getDouble(const QString &name, bool &ok) const;
    QString getString(const QString &name, bool &ok) const;
    QStringList getStringList(const QString &name, bool &ok) const;
    IntList getIntList(const QString &name, bool &ok) const;
    DoubleList getDoubleList(const QString &name, bool &ok) const;
    BoolList getBoolList(const QString &name, bool &ok) const;
    HSharedPtr getHIntent(const QString &name, bool &ok) const;
    HIntentList getHIntentList(const QString &name, bool &ok) const;
    qlonglong getIntListAt(const QString &name, int index, bool &ok) const;
    double getDoubleListAt(const QString &name, int index, bool &ok) const;
    bool getBoolListAt(const QString &name, int index, bool &ok) const;
    HSharedPtr getHIntentListAt(const QString &name, int index, bool &ok) const;
    QString getStringListAt(const QString &name, int index, bool &ok) const;

    bool setLongLong(const QString &name, qlonglong value);
    bool setInt(const QString &name, int value);
    bool setBool(const QString &name, bool value);
    bool setDouble(const QString &name, double value);
    bool setString(const QString &name, const QString &value);
    bool setCString(const QString &name, const char *value);
    bool setStdString(const QString &name, const std::string &value);
    bool setStringList(const QString &name, const QStringList &value);
    bool setIntList(const QString &name, const IntList &value);
    bool setDoubleList(const QString &name, const DoubleList &value);
    bool setBoolList(const QString &name, const BoolList &value);
    bool setHIntent(const QString &name, const HSharedPtr &child, bool resetIds);
    // Takes a raw pointer that stays the caller's, as does the pointer overload of
    // appendToHIntentList(): loadJoinedChildren() deletes its child right after the call.
    bool setHIntentObject(const QString &name, const CHIntent *child, bool resetIds);
    bool setHIntentList(const QString &name, const HIntentList &children, bool resetIds);
    // Store the child records themselves, not copies, and make this object their parent: for
    // records just made and held nowhere else (a large tree is then never copied whole).
    bool adoptHIntent(const QString &name, const HSharedPtr &child);
    bool adoptHIntentList(const QString &name, const HIntentList &children);
    bool appendAdoptedToHIntentList(const QString &name, const HSharedPtr &child);

    bool appendToStringList(const QString &name, const QString &value);
    bool appendToIntList(const QString &name, qlonglong value);
    bool appendToDoubleList(const QString &name, double value);
    bool appendToBoolList(const QString &name, bool value);
    bool appendToHIntentList(const QString &name, const HSharedPtr &child, bool resetIds);
    bool appendToHIntentList(const QString &name, const CHIntent *child, bool resetIds);

    // Converts between integer, bool, double and string; asking for the type the member already
    // has succeeds for lists and children too.
    bool convertMemberType(const QString &name, int typeId);
    bool removeListElementAt(const QString &name, int index);

    // Writes the "__attr" members as attributes of the element just started.
    void writeXMLAttributes(QXmlStreamWriter *writer) const;

    // --- class registry ---
    static void registerClass(const QString &className, const HSharedPtr &prototype);
    static bool isClassRegistered(const QString &className);
    // Null for an unknown class. The finders use the prototype to build SQL and look up names, and
    // create a separate instance for loading a row, because a load writes into the record.
    static HSharedPtr getClassPrototype(const QString &className);
    // The caller owns the returned object: the finders wrap it in an HSharedPtr at once or delete
    // it. With createUnknown false, a null result has to be expected for an unregistered class;
    // findJoined() passes true for the generic row it fills.
    static CHIntent *createInstance(const QString &className, bool createUnknown);
    static void dumpRegistry();

    // --- relational schema ---
    static void createTables();
    // Creates or upgrades the table of this record's class inside one transaction, so a step that
    // fails is undone along with those before it.
    bool createTable();
    // Result codes: 0 when no existing table was found and the caller should create it, 1 when a
    // change failed and the caller should roll back, 2 when the table exists and no change failed.
    // It has to run inside the caller's transaction, since it neither begins nor ends one.
    int upgradeTable(const QSharedPointer<CDBConnection> &connection);
    // A null value means that the member is looked up by name. The answer is empty for an absent
    // member or a type without a tag, and such a member has no place in a table.
    QString getColumnType(const QString &name, const QVariant *value) const;
    // Joins the member name, _h_ and the type tag: the integer member h_id becomes
    // h_id_h_LONGLONG. The type is thus part of the column name, so queries have to get their
    // column names from here.
    QString getColumnName(const QString &name, const QVariant *value) const;
    // Ignores case and surrounding blanks in the tag; 0 means that no member type has it.
    static int typeFromTag(const QString &tag);
    static QStringList getTableNames();
    // Gives -1 for an unregistered class or a failed query, so 0 means an empty table.
    static int getRowCount(const QString &className);
    static bool dropTables(const QStringList &tableNames);

    // --- statements and transactions ---
    bool transaction(const QSharedPointer<CDBConnection> &connection, bool begin);
    bool rollback(const QSharedPointer<CDBConnection> &connection);
    // With rollbackOnError a failed statement also ends the open transaction, so the caller must
    // stop there and neither roll back again nor commit.
    bool executeStatement(const QSharedPointer<CDBConnection> &connection, const QString &sql, bool rollbackOnError);
    // ok may be null. It reports that the query ran, while the return value reports that it gave a
    // row.
    static bool existsBySQL(const QString &sql, bool *ok);

    // --- insert, write-back, reload ---
    bool validateForSave();
    int insertRecord(const QSharedPointer<CDBConnection> &connection, int parentId, const QString &attachableType);
    bool insertChildLink(const QSharedPointer<CDBConnection> &connection, HSharedPtr child,
                         const QString &parentClassName, int parentId, const QString &memberName);
    // With write false and h_id already set, the finders use this to load the row;
    // loadJoinedChildren() accepts a child when the result is above 0. They pass ownTransaction
    // false and run it while their own id query is still open on the same connection.
    int syncRecord(const QSharedPointer<CDBConnection> &connection, bool write, bool ownTransaction);
    bool bindMember(const QString &name, int parameterIndex, CDBStatement *statement, QVariant *value);

    // --- removal and child links ---
    HLinkMap readChildLinks(const QSharedPointer<CDBConnection> &connection, const QString &memberName,
                            const QString &className, int parentId);
    bool deleteChildRecord(const QSharedPointer<CDBConnection> &connection, int childId, const QString &childClass,
                           const QString &memberName, int parentId, const QString &parentClass);
    bool removeRecord(const QSharedPointer<CDBConnection> &connection, bool ownTransaction);
    bool removeSelectedRows(const QSharedPointer<CDBConnection> &connection, const QString &statementText);
    static bool removeBySQL(HSharedPtr prototype, const QString &statementText);
    static bool removeAll(const QString &className);
    static bool removeByAttribute(const QString &className, const QString &name, const QString &value);
    static bool removeByAttributes(const QString &className, const QStringList &names, const QStringList &values);
    bool copyMembersTo(HSharedPtr target, const QStringList &excludedNames);
    static bool copyMembers(HSharedPtr source, HSharedPtr target, const QStringList &excludedNames);
    void resetActiveRecordMembersRecursively();

    // --- finders ---
    QString getOrderByClause(QString &orderMember, bool ascending);
    QString getSelectByAttributeQuery(const QString &name, const QString &value, int offset, int limit,
                                      const QString &orderMember, bool ascending, bool withAttachment);
    QString getSelectByAttributesQuery(const QStringList &names, const QStringList &values, int offset, int limit,
                                       const QString &orderMember, bool ascending, bool withAttachment);
    QString getSelectByConditionQuery(const QString &condition, int offset, int limit, const QString &orderMember,
                                      bool ascending);
    static QString getQualifiedColumnName(const QString &qualifiedMember);
    static bool getQualifiedMemberNames(const QString &className, QStringList &list);
    static bool existsByAttribute(const QString &className, bool &ok, const QString &name, const QString &value);
    static bool existsByAttributes(const QString &className, bool &ok, const QStringList &names,
                                   const QStringList &values);
    static HSharedPtr findOneBySQL(HSharedPtr object, const QString &sql, bool &ok);
    static HSharedPtr findFirst(const QString &className, bool &ok);
    static HSharedPtr findFirstByAttribute(const QString &className, bool &ok, const QString &name,
                                           const QString &value);
    static HSharedPtr findFirstByCondition(const QString &className, bool &ok, const QString &condition);
    static HSharedPtr findFirstByAttributes(const QString &className, bool &ok, const QStringList &names,
                                            const QStringList &values);
    static HIntentList findAllBySQL(const QString &sql, const QString &className, bool &ok);
    static HIntentList findAllByAttribute(const QString &className, bool &ok, const QString &name,
                                          const QString &value, int offset, int limit, const QString &orderMember,
                                          bool ascending);
    static HIntentList findAllByAttributes(const QString &className, bool &ok, const QStringList &names,
                                           const QStringList &values, int offset, int limit,
                                           const QString &orderMember, bool ascending);
    static HIntentList findAllByCondition(const QString &className, bool &ok, const QString &condition, int offset,
                                          int limit, const QString &orderMember, bool ascending);
    static HIntentList findAll(const QString &className, bool &ok, int offset, int limit, const QString &orderMember,
                               bool ascending);
    // Takes entries of the form Class.member, Class.member(alias) or Class.* and returns one plain
    // record per row. fields and groupBy are changed in place: the first loses its blanks and has
    // whole-class entries expanded, the second has the member replaced by its column. Pass copies
    // when the originals are still needed.
    static HIntentList findJoined(QStringList &fields, bool &ok, const QString &condition, QString &groupBy,
                                  bool distinct, int offset, int limit);

private:
    // The registry, or null before the first registration.
    static const QHash<QString, HSharedPtr> *classRegistry();

    template <typename T> bool setValue(const QString &name, const T &value);
    template <typename T> T getList(const QString &name, bool &ok) const;
    template <typename T>
    typename T::value_type getListAt(const QString &name, int index, bool &ok,
                                     const typename T::value_type &missing) const;
    template <typename T> bool appendToList(const QString &name, const typename T::value_type &value);
    HSharedPtr adoptCopy(const CHIntent &child, bool resetIds);
    // A member's value for this record: children copied, with this record their parent.
    QVariant adoptedValue(const QVariant &value);
    void storeVariant(const QString &name, const QVariant &value);

    // Values held in the table's nodes: their addresses stay put until the member is removed.
    QHash<QString, QVariant> m_members;
    // Not owning: children hang on their parent through shared pointers in m_members, so a shared
    // pointer back would form a cycle that is not freed. The parent has to outlive any use made of
    // it through getParent().
    CHIntent *m_parent = nullptr;
    QString m_className;
    bool m_activeRecord = false;
    // Members whose columns get NOT NULL and which together form one unique index. With a and b
    // listed, two rows may share a value of a as long as b differs.
    QStringList m_uniqueMembers;
};

// Base of the data classes: they declare members in their constructor and
// register a prototype under their class name.
class CHIntentInheritor : public CHIntent
{
public:
    // Spelled out because the copy constructor declared below suppresses the implicit default
    // constructor.
    CHIntentInheritor() = default;
    CHIntentInheritor(const CHIntentInheritor &other) : CHIntent(other) {}

    // Pure again although CHIntent has its own versions: a concrete data class must override both,
    // so that copies and new instances have its own type.
    CHIntent *clone() const override = 0;
    CHIntent *create() const override = 0;

    // These forwarders take the name by value and hide the CHIntent functions of the same name.
    // The CHIntent:: qualifier is needed, since an unqualified call would find the forwarder again
    // and recurse without end. They aren't virtual, so a call through a CHIntent pointer goes to
    // the base function directly, with the same result.
    qlonglong getLongLong(QString name, bool &ok) const { return CHIntent::getLongLong(name, ok); }
    int getInt(QString name, bool &ok) const { return CHIntent::getInt(name, ok); }
    bool getBool(QString name, bool &ok) const { return CHIntent::getBool(name, ok); }
    double getDouble(QString name, bool &ok) const { return CHIntent::getDouble(name, ok); }
    QString getString(QString name, bool &ok) const { return CHIntent::getString(name, ok); }
    QStringList getStringList(QString name, bool &ok) const { return CHIntent::getStringList(name, ok); }
    IntList getIntList(QString name, bool &ok) const { return CHIntent::getIntList(name, ok); }
    DoubleList getDoubleList(QString name, bool &ok) const { return CHIntent::getDoubleList(name, ok); }
    BoolList getBoolList(QString name, bool &ok) const { return CHIntent::getBoolList(name, ok); }
    HSharedPtr getHIntent(QString name, bool &ok) const { return CHIntent::getHIntent(name, ok); }
    HIntentList getHIntentList(QString name, bool &ok) const { return CHIntent::getHIntentList(name, ok); }
    HSharedPtr getHIntentListAt(QString name, int index, bool &ok) const
    {
        return CHIntent::getHIntentListAt(name, index, ok);
    }
    // The child itself, typed to the data-class base; null when it is a plain object.
    QSharedPointer<CHIntentInheritor> getHIntentInheritor(QString name, bool &ok) const;
    QSharedPointer<CHIntentInheritor> getHIntentInheritorAt(QString name, int index, bool &ok) const;
    QSharedPointer<CHIntentInheritor> getHIntentTyped(QString name, bool &ok) const
    {
        return getHIntentInheritor(name, ok);
    }

    // The setters hide their base versions in the same way, while functions without a forwarder
    // here, such as getIntListAt() and appendToIntList(), are still found in CHIntent.
    bool setLongLong(QString name, qlonglong value) { return CHIntent::setLongLong(name, value); }
    bool setInt(QString name, int value) { return CHIntent::setInt(name, value); }
    bool setBool(QString name, bool value) { return CHIntent::setBool(name, value); }
    bool setDouble(QString name, double value) { return CHIntent::setDouble(name, value); }
    bool setString(QString name, const QString &value) { return CHIntent::setString(name, value); }
    bool setCString(QString name, const char *value) { return CHIntent::setCString(name, value); }
    bool setStdString(QString name, const std::string &value) { return CHIntent::setStdString(name, value); }
    bool setStringList(QString name, const QStringList &value) { return CHIntent::setStringList(name, value); }
    bool setIntList(QString name, const IntList &value) { return CHIntent::setIntList(name, value); }
    bool setDoubleList(QString name, const DoubleList &value) { return CHIntent::setDoubleList(name, value); }
    bool setBoolList(QString name, const BoolList &value) { return CHIntent::setBoolList(name, value); }
    bool setHIntent(QString name, const HSharedPtr &child, bool resetIds)
    {
        return CHIntent::setHIntent(name, child, resetIds);
    }
    bool setHIntentObject(QString name, const CHIntent *child, bool resetIds)
    {
        return CHIntent::setHIntentObject(name, child, resetIds);
    }
    bool setHIntentList(QString name, const HIntentList &children, bool resetIds)
    {
        return CHIntent::setHIntentList(name, children, resetIds);
    }
};

// The shortest decimal text that reads back to the same double (text forms and rows).
QString doubleToText(double value);

// Follows child-object members name by name; the child reached, shared, or null.
HSharedPtr getHIntentByPath(HSharedPtr object, const QStringList &names);
