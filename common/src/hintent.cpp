/*
 * Implements a tree of named values: an object maps names to variants holding scalars, lists or
 * shared pointers to child objects, and a child points back to its parent. A member's type is
 * fixed by the first typed set, and later sets of another type are refused, except that integers
 * and doubles convert to the stored kind. Children are either copied in, which clones the whole
 * subtree, or adopted as they are; both paths set the parent pointer. Comparison and change lists
 * build on the same table, and a process-wide registry of prototypes creates objects by class
 * name.
 */
#include "hintent.h"

#include <QLocale>
#include <QSequentialIterable>
#include <QTextCodec>

#include <algorithm>
#include <cmath>
#include <limits>

// These ids start as constant zeros and are filled by registerValueTypes. Type checks against them
// work only after that has run.
int CHIntent::s_hSharedPtrType = 0;
int CHIntent::s_hIntentListType = 0;
int CHIntent::s_intListType = 0;
int CHIntent::s_doubleListType = 0;
int CHIntent::s_boolListType = 0;

namespace {

// Created by the first registration and kept for the life of the process.
QHash<QString, HSharedPtr> *s_registry = nullptr;

// Has to name the same members that resetActiveRecordMembers sets, or removal and lookup would
// miss some.
const char *const kBookkeepingMembers[] = {"h_id", "attachable_id", "attachable_type", "created_at", "update_at"};

// Registers the list type and a converter to Qt's sequential iterable, which lets generic code
// walk the list inside a variant without knowing its element type.
template <typename T> int registerListType(const char *name)
{
    const int id = qRegisterMetaType<T>(name);
    const int iterable = qMetaTypeId<QtMetaTypePrivate::QSequentialIterableImpl>();
    // Qt refuses a second converter for the same pair of types with a warning, and this function
    // can run more than once.
    if (!QMetaType::hasRegisteredConverterFunction(id, iterable))
        QMetaType::registerConverter<T, QtMetaTypePrivate::QSequentialIterableImpl>(
            QtMetaTypePrivate::QSequentialIterableConvertFunctor<T>());
    return id;
}

// May be repeated: registering a known type again returns the id it already has.
void registerValueTypes()
{
    CHIntent::s_hSharedPtrType = qRegisterMetaType<HSharedPtr>("HSharedPtr");
    CHIntent::s_hIntentListType = registerListType<HIntentList>("HIntentList");
    CHIntent::s_intListType = registerListType<IntList>("IntList");
    CHIntent::s_doubleListType = registerListType<DoubleList>("DoubleList");
    CHIntent::s_boolListType = registerListType<BoolList>("BoolList");
}

// The variable exists for its initializer, which registers the types during static initialization.
[[maybe_unused]] const bool s_valueTypesRegistered = (registerValueTypes(), true);

// Fraction dropped; values outside the 64-bit range saturate instead of being undefined.
qlonglong truncateToLongLong(double value)
{
    // NaN fails both range comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(value))
        return 0;
    // As a double this literal rounds up to 2^63, the first value that no longer fits, so the
    // comparison has to include equality.
    if (value >= 9223372036854775807.0)
        return std::numeric_limits<qlonglong>::max();
    if (value <= -9223372036854775808.0)
        return std::numeric_limits<qlonglong>::min();
    // Rounds towards zero: 2.9 gives 2 and -2.9 gives -2.
    return static_cast<qlonglong>(value);
}

} // namespace

// Uses the fewest digits that read back as the same double, so 0.1 becomes "0.1" and not a long
// expansion.
QString doubleToText(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

CHIntent::CHIntent() : m_className("CHIntent") {}

CHIntent::CHIntent(const QString &className) : m_className(className) {}

CHIntent::CHIntent(const CHIntent &other)
{
    copyFrom(other);
}

CHIntent &CHIntent::operator=(const CHIntent &other)
{
    // Assigning an object to itself would otherwise clear the source before it is copied.
    if (this != &other) {
        // copyFrom only adds or replaces by name, so members that other lacks have to go first.
        clear();
        copyFrom(other);
    }
    return *this;
}

CHIntent::~CHIntent()
{
    clear();
}

// Copies the whole subtree through the copy constructor. The caller owns the result, which still
// carries the source's parent pointer until someone sets it.
CHIntent *CHIntent::clone() const
{
    return new CHIntent(*this);
}

CHIntent *CHIntent::create() const
{
    return new CHIntent();
}

// Drops the members, class name and parent. The active-record flag and the unique names stay as
// they are; operator= gets them overwritten by the copyFrom that follows.
void CHIntent::clear()
{
    // Detach first: a member's destruction may reach back into this object.
    {
        // The inner block ends the life of the old values while m_members is already an empty,
        // usable table.
        const QHash<QString, QVariant> members = std::move(m_members);
        m_members.clear();
    }
    m_className = QString();
    m_parent = nullptr;
}

void CHIntent::copyFrom(const CHIntent &other)
{
    if (this == &other)
        return;
    m_parent = other.m_parent;
    m_className = other.m_className;
    m_activeRecord = other.m_activeRecord;
    m_uniqueMembers = other.m_uniqueMembers;

    // All copies are made before any member is replaced: the source may live inside this tree.
    QList<QPair<QString, QVariant>> copies;
    // adoptedValue clones child objects and makes this object their parent, so the two trees share
    // no children afterwards.
    for (auto it = other.m_members.cbegin(); it != other.m_members.cend(); ++it)
        copies.append({it.key(), adoptedValue(it.value())});
    for (const auto &copy : copies)
        storeVariant(copy.first, copy.second);
}

// Prepares a value from another object for storage in this one. Plain values pass through
// unchanged, while children are cloned with their ids kept. A null single child stays a null
// pointer, but null list entries are dropped: a list of a, null and b becomes two copies.
QVariant CHIntent::adoptedValue(const QVariant &value)
{
    const int type = value.userType();
    if (type == s_hSharedPtrType) {
        const HSharedPtr child = value.value<HSharedPtr>();
        return QVariant::fromValue(child ? adoptCopy(*child, false) : HSharedPtr());
    }
    if (type != s_hIntentListType)
        return value;
    HIntentList list;
    for (const HSharedPtr &child : value.value<HIntentList>())
        if (child)
            list.append(adoptCopy(*child, false));
    return QVariant::fromValue(list);
}

// Replaces whatever is stored, without the name and type checks of setValue. Copying and list
// conversion rely on this to change a member's type.
void CHIntent::storeVariant(const QString &name, const QVariant &value)
{
    m_members[name] = value;
}

void CHIntent::setClassName(const QString &className)
{
    m_className = className;
}

QString CHIntent::getClassName() const
{
    return m_className;
}

// Changes only the back pointer; it does not put this object into the parent's table.
void CHIntent::setParent(CHIntent *parent)
{
    m_parent = parent;
}

CHIntent *CHIntent::getParent() const
{
    return m_parent;
}

// Enabling again sets the ids back to -1 and the texts back to empty, so values already held there
// are lost.
void CHIntent::enableActiveRecord()
{
    resetActiveRecordMembers();
    m_activeRecord = true;
}

bool CHIntent::isActiveRecord() const
{
    return m_activeRecord;
}

void CHIntent::resetActiveRecordMembers()
{
    // Literal names and values: every record shares them rather than allocating its own.
    const QString empty = QStringLiteral("");
    // Goes through setLongLong, so a new id member is stored as a 64-bit integer and reports that
    // type.
    setInt(QStringLiteral("h_id"), -1);
    setInt(QStringLiteral("attachable_id"), -1);
    setString(QStringLiteral("attachable_type"), empty);
    setString(QStringLiteral("created_at"), empty);
    setString(QStringLiteral("update_at"), empty);
}

// Leaves the active-record flag set; names that are not present are simply passed over.
void CHIntent::removeActiveRecordMembers()
{
    for (const char *name : kBookkeepingMembers)
        removeMember(name);
}

bool CHIntent::isActiveRecordMember(const QString &name)
{
    for (const char *bookkeeping : kBookkeepingMembers)
        if (name == QLatin1String(bookkeeping))
            return true;
    return false;
}

// Accepts only an existing scalar member: an unknown name has type 0 and fails the type test.
// Returns false for a repeated name as well. Removing the member later does not take its name off
// this list.
bool CHIntent::addUniqueMember(const QString &name)
{
    const int type = getMemberType(name);
    const bool keyType = type == QMetaType::LongLong || type == QMetaType::Bool || type == QMetaType::Double ||
                         type == QMetaType::QString;
    if (!keyType || m_uniqueMembers.contains(name))
        return false;
    m_uniqueMembers.append(name);
    return true;
}

QStringList CHIntent::getUniqueMembers() const
{
    return m_uniqueMembers;
}

bool CHIntent::hasMember(const QString &name) const
{
    return m_members.contains(name);
}

// The pointer leads into the table, so it must not be used after a member is inserted or removed.
// It is writable even though the method is const, which setValue and appendToList use to change
// values in place.
QVariant *CHIntent::findMember(const QString &name) const
{
    if (name.isEmpty())
        return nullptr;
    const auto found = m_members.constFind(name);
    // The table is never shared, so its nodes are this object's own.
    return found == m_members.constEnd() ? nullptr : const_cast<QVariant *>(&found.value());
}

bool CHIntent::removeMember(const QString &name)
{
    if (!m_members.contains(name))
        return false;
    // Taken out first: the value's destruction may reach back into this object.
    const QVariant removed = m_members.take(name);
    return true;
}

// Gives 0 for an unknown name. No registered type has that id, so callers can compare types
// without first checking that the member exists.
int CHIntent::getMemberType(const QString &name) const
{
    const QVariant *value = findMember(name);
    return value ? value->userType() : 0;
}

// The order is that of the hash table, not the order of insertion.
QStringList CHIntent::getMemberNames() const
{
    return m_members.keys();
}

// An empty list gives 0, while -1 means the member is absent or not a list.
int CHIntent::getListSize(const QString &name) const
{
    const QVariant *value = findMember(name);
    if (!value)
        return -1;
    const int type = value->userType();
    if (type == QMetaType::QStringList)
        return value->value<QStringList>().size();
    if (type == s_intListType)
        return value->value<IntList>().size();
    if (type == s_doubleListType)
        return value->value<DoubleList>().size();
    if (type == s_boolListType)
        return value->value<BoolList>().size();
    if (type == s_hIntentListType)
        return value->value<HIntentList>().size();
    return -1;
}

// Wraps a single value into a one-element list of the matching type, so the integer 7 becomes an
// integer list holding 7. Returns false for an unknown name and for a member that is already a
// list.
bool CHIntent::convertMemberToList(const QString &name)
{
    const QVariant *value = findMember(name);
    if (!value)
        return false;
    const int type = value->userType();
    if (type == s_hSharedPtrType) {
        // The list holds its own reference, which keeps the child alive while the member is
        // removed.
        const HIntentList list{value->value<HSharedPtr>()};
        // The old member has to go first, because adoptHIntentList stores through setValue, which
        // refuses a change of type.
        removeMember(name);
        return adoptHIntentList(name, list);
    }
    QVariant list;
    if (type == QMetaType::Double)
        list = QVariant::fromValue(DoubleList{value->toDouble()});
    else if (type == QMetaType::QString)
        list = QVariant::fromValue(QStringList{value->toString()});
    else if (type == QMetaType::LongLong)
        list = QVariant::fromValue(IntList{value->toLongLong()});
    else if (type == QMetaType::Bool)
        list = QVariant::fromValue(BoolList{value->toBool()});
    else
        return false;
    // value points into the table and is dangling from here on, so the list had to be built
    // before.
    removeMember(name);
    storeVariant(name, list);
    return true;
}

// --- typed accessors ---

qlonglong CHIntent::getLongLong(const QString &name, bool &ok) const
{
    const QVariant *value = findMember(name);
    // ok depends on whether the stored type can convert, not on an exact match: a string member
    // "42" reads as 42.
    ok = value && value->canConvert<qlonglong>();
    return ok ? value->toLongLong() : kMissingInteger;
}

int CHIntent::getInt(const QString &name, bool &ok) const
{
    // Narrows to int, so only values within the int range come back unchanged.
    return static_cast<int>(getLongLong(name, ok));
}

bool CHIntent::getBool(const QString &name, bool &ok) const
{
    const QVariant *value = findMember(name);
    ok = value && value->canConvert<bool>();
    return ok && value->toBool();
}

double CHIntent::getDouble(const QString &name, bool &ok) const
{
    const QVariant *value = findMember(name);
    ok = value && value->canConvert<double>();
    return ok ? value->toDouble() : kMissingDouble;
}

QString CHIntent::getString(const QString &name, bool &ok) const
{
    const QVariant *value = findMember(name);
    ok = value && value->canConvert<QString>();
    return ok ? value->toString() : QString();
}

// Unlike the scalar getters this demands the exact stored type and converts nothing. It also
// serves single children, with the shared pointer as T.
template <typename T> T CHIntent::getList(const QString &name, bool &ok) const
{
    const QVariant *value = findMember(name);
    ok = value && value->userType() == qMetaTypeId<T>();
    return ok ? value->value<T>() : T();
}

// An index outside the list gives the same result as an absent member: ok is false and the
// caller's substitute is returned. For a list of three, indexes 0 to 2 are valid.
template <typename T>
typename T::value_type CHIntent::getListAt(const QString &name, int index, bool &ok,
                                           const typename T::value_type &missing) const
{
    const T list = getList<T>(name, ok);
    ok = ok && index >= 0 && index < list.size();
    return ok ? list.at(index) : missing;
}

QStringList CHIntent::getStringList(const QString &name, bool &ok) const
{
    return getList<QStringList>(name, ok);
}

IntList CHIntent::getIntList(const QString &name, bool &ok) const
{
    return getList<IntList>(name, ok);
}

DoubleList CHIntent::getDoubleList(const QString &name, bool &ok) const
{
    return getList<DoubleList>(name, ok);
}

BoolList CHIntent::getBoolList(const QString &name, bool &ok) const
{
    return getList<BoolList>(name, ok);
}

// Hands out the stored child itself, so changes made through the pointer show up in this tree.
// Clone it for an independent object.
HSharedPtr CHIntent::getHIntent(const QString &name, bool &ok) const
{
    return getList<HSharedPtr>(name, ok);
}

HIntentList CHIntent::getHIntentList(const QString &name, bool &ok) const
{
    return getList<HIntentList>(name, ok);
}

qlonglong CHIntent::getIntListAt(const QString &name, int index, bool &ok) const
{
    return getListAt<IntList>(name, index, ok, kMissingIntListElement);
}

double CHIntent::getDoubleListAt(const QString &name, int index, bool &ok) const
{
    return getListAt<DoubleList>(name, index, ok, kMissingDouble);
}

bool CHIntent::getBoolListAt(const QString &name, int index, bool &ok) const
{
    return getListAt<BoolList>(name, index, ok, false);
}

HSharedPtr CHIntent::getHIntentListAt(const QString &name, int index, bool &ok) const
{
    return getListAt<HIntentList>(name, index, ok, HSharedPtr());
}

QString CHIntent::getStringListAt(const QString &name, int index, bool &ok) const
{
    return getListAt<QStringList>(name, index, ok, QString());
}

// The first set creates the member and fixes its type; a later set must use the same type or it
// returns false and leaves the old value alone. To change the type, remove the member first.
template <typename T> bool CHIntent::setValue(const QString &name, const T &value)
{
    if (name.isEmpty())
        return false;
    QVariant *stored = findMember(name);
    if (!stored) {
        m_members.insert(name, QVariant::fromValue(value));
        return true;
    }
    if (stored->userType() != qMetaTypeId<T>())
        return false;
    stored->setValue(value);
    return true;
}

bool CHIntent::setLongLong(const QString &name, qlonglong value)
{
    // A double member stays a double, so setting 3 stores 3.0. setDouble redirects only integer
    // members, so the two methods cannot call each other endlessly.
    if (getMemberType(name) == QMetaType::Double)
        return setDouble(name, static_cast<double>(value));
    return setValue(name, value);
}

bool CHIntent::setInt(const QString &name, int value)
{
    return setLongLong(name, value);
}

bool CHIntent::setBool(const QString &name, bool value)
{
    return setValue(name, value);
}

bool CHIntent::setDouble(const QString &name, double value)
{
    // An integer member stays an integer: setting 2.9 stores 2, and values too large are capped at
    // the 64-bit limits.
    if (getMemberType(name) == QMetaType::LongLong)
        return setLongLong(name, truncateToLongLong(value));
    return setValue(name, value);
}

bool CHIntent::setString(const QString &name, const QString &value)
{
    return setValue(name, value);
}

bool CHIntent::setCString(const QString &name, const char *value)
{
    // A null pointer is stored as an empty text, so the member exists afterwards.
    return setValue(name, value ? QString::fromUtf8(value) : QString(""));
}

bool CHIntent::setStdString(const QString &name, const std::string &value)
{
    // Reads the text as UTF-8 up to the first zero byte.
    return setValue(name, QString::fromUtf8(value.c_str()));
}

bool CHIntent::setStringList(const QString &name, const QStringList &value)
{
    return setValue(name, value);
}

bool CHIntent::setIntList(const QString &name, const IntList &value)
{
    return setValue(name, value);
}

bool CHIntent::setDoubleList(const QString &name, const DoubleList &value)
{
    return setValue(name, value);
}

bool CHIntent::setBoolList(const QString &name, const BoolList &value)
{
    return setValue(name, value);
}

namespace {

// Two children are compared by content, which recurses through the subtree. If either is null,
// they match only when both are.
bool sameChild(const HSharedPtr &one, const HSharedPtr &other)
{
    return one && other ? one->hasSameContent(*other) : one == other;
}

bool sameValue(const QVariant &one, const QVariant &other)
{
    const int type = one.userType();
    if (type != other.userType())
        return false;
    if (type == CHIntent::s_hSharedPtrType)
        return sameChild(one.value<HSharedPtr>(), other.value<HSharedPtr>());
    if (type == CHIntent::s_hIntentListType) {
        const HIntentList ones = one.value<HIntentList>();
        const HIntentList others = other.value<HIntentList>();
        // The form with both end iterators also returns false for lists of different length.
        return std::equal(ones.cbegin(), ones.cend(), others.cbegin(), others.cend(), sameChild);
    }
    // The list types are compared after extraction because QVariant has no built-in comparison for
    // them.
    if (type == CHIntent::s_intListType)
        return one.value<IntList>() == other.value<IntList>();
    if (type == CHIntent::s_doubleListType)
        return one.value<DoubleList>() == other.value<DoubleList>();
    if (type == CHIntent::s_boolListType)
        return one.value<BoolList>() == other.value<BoolList>();
    // QVariant compares numbers fuzzily.
    if (type == QMetaType::Double)
        return one.toDouble() == other.toDouble();
    return one == other;
}

} // namespace

// The parent is not compared, so equal subtrees match wherever they hang. Unique names must also
// be in the same order.
bool CHIntent::hasSameContent(const CHIntent &other) const
{
    if (m_className != other.m_className || m_activeRecord != other.m_activeRecord ||
        m_uniqueMembers != other.m_uniqueMembers || m_members.size() != other.m_members.size())
        return false;
    // Since both tables have the same size, finding every name of this one in the other is enough;
    // no reverse pass is needed.
    for (auto it = m_members.cbegin(); it != m_members.cend(); ++it) {
        const auto found = other.m_members.constFind(it.key());
        if (found == other.m_members.cend() || !sameValue(it.value(), found.value()))
            return false;
    }
    return true;
}

// Skipping an equal assignment keeps the present child objects, and pointers to them, in place. A
// real assignment replaces them with new copies and also takes over the parent pointer of other.
void CHIntent::assignIfDifferent(const CHIntent &other)
{
    if (!hasSameContent(other))
        *this = other;
}

// Lists new and altered members first, then removed ones. With a=1, b=2 before and a=1, c=4 now,
// the result is c and b. Class name, flags and unique names are not looked at.
QStringList CHIntent::changedMembersSince(const CHIntent &before) const
{
    QStringList changed;
    for (auto it = m_members.cbegin(); it != m_members.cend(); ++it) {
        const auto found = before.m_members.constFind(it.key());
        if (found == before.m_members.cend() || !sameValue(it.value(), found.value()))
            changed.append(it.key());
    }
    for (auto it = before.m_members.cbegin(); it != before.m_members.cend(); ++it)
        if (!m_members.contains(it.key()))
            changed.append(it.key());
    return changed;
}

// Counterpart of changedMembersSince: a name that is absent here is removed from the target, so
// deletions carry over too. Children are cloned for the target, and a member may change its type
// on the way.
void CHIntent::applyMembersTo(CHIntent &target, const QStringList &names) const
{
    for (const QString &name : names) {
        const auto found = m_members.constFind(name);
        if (found == m_members.cend())
            target.removeMember(name);
        else
            target.storeVariant(name, target.adoptedValue(found.value()));
    }
}

HSharedPtr CHIntent::adoptCopy(const CHIntent &child, bool resetIds)
{
    CHIntent *copy = child.clone();
    // Resets only the copied object itself; active records nested deeper keep their ids.
    if (resetIds && copy->m_activeRecord)
        copy->resetActiveRecordMembers();
    // The clone took over the source's parent pointer, which would lead into the wrong tree.
    copy->m_parent = this;
    return HSharedPtr(copy);
}

bool CHIntent::setHIntent(const QString &name, const HSharedPtr &child, bool resetIds)
{
    return setHIntentObject(name, child.data(), resetIds);
}

bool CHIntent::setHIntentObject(const QString &name, const CHIntent *child, bool resetIds)
{
    if (name.isEmpty() || !child)
        return false;
    // The copy is finished before setValue releases the old child, so the argument may be the very
    // object being replaced.
    return setValue(name, adoptCopy(*child, resetIds));
}

// Stores the given object without copying, so the caller and this tree share it. It has one parent
// pointer, and the latest adopter sets it.
bool CHIntent::adoptHIntent(const QString &name, const HSharedPtr &child)
{
    if (name.isEmpty() || !child)
        return false;
    child->m_parent = this;
    return setValue(name, child);
}

bool CHIntent::adoptHIntentList(const QString &name, const HIntentList &children)
{
    if (name.isEmpty())
        return false;
    for (const HSharedPtr &child : children)
        if (child)
            child->m_parent = this;
    // Still the caller's list unless it held null entries.
    HIntentList adopted = children;
    adopted.removeAll(HSharedPtr());
    return setValue(name, adopted);
}

bool CHIntent::appendAdoptedToHIntentList(const QString &name, const HSharedPtr &child)
{
    // The type is checked before the parent pointer is changed, so a refused child keeps its old
    // parent.
    if (!child || getMemberType(name) != s_hIntentListType)
        return false;
    child->m_parent = this;
    return appendToList<HIntentList>(name, child);
}

// Null entries are skipped. An empty input still creates the member, which the append methods
// need, since they do not create lists.
bool CHIntent::setHIntentList(const QString &name, const HIntentList &children, bool resetIds)
{
    if (name.isEmpty())
        return false;
    HIntentList copies;
    for (const HSharedPtr &child : children)
        if (child)
            copies.append(adoptCopy(*child, resetIds));
    return setValue(name, copies);
}

template <typename T> bool CHIntent::appendToList(const QString &name, const typename T::value_type &value)
{
    QVariant *stored = findMember(name);
    if (!stored || stored->userType() != qMetaTypeId<T>())
        return false;
    // Taken out of the variant first: a list still shared with it would be copied whole by the append.
    T list = stored->value<T>();
    // Drops the variant's reference so that list is the only holder here. The member has no type
    // until setValue below puts the list back.
    stored->clear();
    list.append(value);
    stored->setValue(list);
    return true;
}

bool CHIntent::appendToStringList(const QString &name, const QString &value)
{
    return appendToList<QStringList>(name, value);
}

bool CHIntent::appendToIntList(const QString &name, qlonglong value)
{
    return appendToList<IntList>(name, value);
}

bool CHIntent::appendToDoubleList(const QString &name, double value)
{
    return appendToList<DoubleList>(name, value);
}

bool CHIntent::appendToBoolList(const QString &name, bool value)
{
    return appendToList<BoolList>(name, value);
}

bool CHIntent::appendToHIntentList(const QString &name, const HSharedPtr &child, bool resetIds)
{
    return appendToHIntentList(name, child.data(), resetIds);
}

bool CHIntent::appendToHIntentList(const QString &name, const CHIntent *child, bool resetIds)
{
    // Checked before the call below so that no subtree is cloned for a member that cannot take it.
    if (!child || getMemberType(name) != s_hIntentListType)
        return false;
    return appendToList<HIntentList>(name, adoptCopy(*child, resetIds));
}

// A child of another class gives a null pointer although ok is true, because ok speaks only for
// the member. Callers have to test the pointer as well.
QSharedPointer<CHIntentInheritor> CHIntentInheritor::getHIntentInheritor(QString name, bool &ok) const
{
    return qSharedPointerDynamicCast<CHIntentInheritor>(CHIntent::getHIntent(name, ok));
}

QSharedPointer<CHIntentInheritor> CHIntentInheritor::getHIntentInheritorAt(QString name, int index, bool &ok) const
{
    return qSharedPointerDynamicCast<CHIntentInheritor>(CHIntent::getHIntentListAt(name, index, ok));
}

// --- class registry ---

const QHash<QString, HSharedPtr> *CHIntent::classRegistry()
{
    // Null until the first class is registered.
    return s_registry;
}

// The first prototype under a name stays; later ones for that name are ignored.
void CHIntent::registerClass(const QString &className, const HSharedPtr &prototype)
{
    if (!s_registry) {
        s_registry = new QHash<QString, HSharedPtr>();
        // Repeated here because another file's static initializer may register a class before this
        // file's own initializer has run.
        registerValueTypes();
        // Applies to the whole process: Qt's conversions to and from local 8-bit text use UTF-8
        // from here on.
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    }
    if (!s_registry->contains(className))
        s_registry->insert(className, prototype);
}

bool CHIntent::isClassRegistered(const QString &className)
{
    return s_registry && s_registry->contains(className);
}

// Returns the shared prototype itself, not a copy, or a null pointer for an unknown name.
HSharedPtr CHIntent::getClassPrototype(const QString &className)
{
    return s_registry ? s_registry->value(className) : HSharedPtr();
}

// The caller owns the returned object. An unknown name gives either a plain CHIntent carrying that
// name or null, depending on createUnknown.
CHIntent *CHIntent::createInstance(const QString &className, bool createUnknown)
{
    const HSharedPtr prototype = getClassPrototype(className);
    if (prototype) {
        CHIntent *instance = prototype->create();
        // Overwrites the name set by create, so the object reports the name it was requested
        // under.
        instance->setClassName(className);
        return instance;
    }
    return createUnknown ? new CHIntent(className) : nullptr;
}
