/*
 * Checks CHIntent, an object with named, typed members, together with the registry that creates
 * such objects by class name. Two small data classes serve as test records, and activeChild()
 * supplies children whose bookkeeping members hold values that a reset would visibly change. From
 * there the tests go through getters and setters, lists, child ownership, copying, comparison and
 * the carrying of changes from one record to another. Most tests build their own objects, but the
 * class registry is shared by the whole process, so the first test has to run before anything
 * registers a class.
 */
#include "hintent.h"

#include <QSequentialIterable>
#include <QTextCodec>

#include <climits>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A data class as the entity classes write it.
class CSample : public CHIntentInheritor
{
public:
    // Gives the defaults that the tests rely on: Name is "default" and Count is 4. Enabling the
    // active record adds bookkeeping, so a new sample reads -1 for h_id.
    CSample()
    {
        setClassName("CSample");
        setCString("Name", "default");
        setInt("Count", 4);
        enableActiveRecord();
    }
    // The class has no fields of its own, so handing the copy to the base carries its whole state.
    CSample(const CSample &other) : CHIntentInheritor(other) {}
    // clone() carries the current content over, while create() starts again from the constructor's
    // defaults. Both are overridden so that the result has the type CSample even when called
    // through a CHIntent pointer.
    CHIntent *clone() const override { return new CSample(*this); }
    CHIntent *create() const override { return new CSample; }
};

// The base constructor has already set the class name to "CSample", so both classes share it. They
// can be told apart by their C++ type and by the value of Name, which the registry test uses.
class CSampleVariant : public CSample
{
public:
    CSampleVariant() { setCString("Name", "second"); }
    CHIntent *clone() const override { return new CSampleVariant(*this); }
    CHIntent *create() const override { return new CSampleVariant; }
};

// Fills the bookkeeping members with values that differ from their reset state (-1 or empty text),
// so a test can see whether a setter reset them or left them alone.
HSharedPtr activeChild(int id)
{
    HSharedPtr child(new CSample);
    child->setInt("h_id", id);
    child->setInt("attachable_id", 2);
    child->setCString("attachable_type", "CParent");
    child->setCString("created_at", "then");
    return child;
}

} // namespace

TEST(HIntentRegistry, EmptyBeforeFirstRegistrationThenFirstPrototypeWins)
{
    // Runs first in this binary: nothing has registered yet.
    EXPECT_FALSE(CHIntent::isClassRegistered("CSample"));
    EXPECT_TRUE(CHIntent::getClassPrototype("CSample").isNull());

    CHIntent::registerClass("CSample", HSharedPtr(new CSample));
    // The second registration under the same name has no effect. If it replaced the first, the
    // instance made below would be a CSampleVariant.
    CHIntent::registerClass("CSample", HSharedPtr(new CSampleVariant));
    EXPECT_TRUE(CHIntent::isClassRegistered("CSample"));

    bool ok = false;
    // createInstance() returns a raw pointer that belongs to the caller, hence the scoped pointer.
    QScopedPointer<CHIntent> made(CHIntent::createInstance("CSample", false));
    ASSERT_TRUE(made);
    EXPECT_NE(dynamic_cast<CSample *>(made.data()), nullptr);
    EXPECT_EQ(dynamic_cast<CSampleVariant *>(made.data()), nullptr);
    EXPECT_EQ(made->getString("Name", ok), "default");
    EXPECT_EQ(made->getInt("h_id", ok), -1);
    EXPECT_TRUE(made->isActiveRecord());

    // The second argument decides what an unregistered name yields: with true a memberless object
    // that carries the name, with false a null pointer.
    QScopedPointer<CHIntent> unknown(CHIntent::createInstance("CNobody", true));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->getClassName(), "CNobody");
    EXPECT_TRUE(unknown->getMemberNames().isEmpty());
    EXPECT_EQ(CHIntent::createInstance("CNobody", false), nullptr);

    EXPECT_EQ(QTextCodec::codecForLocale()->name(), QByteArray("UTF-8"));
}

TEST(HIntentRegistry, ValueTypesHaveTheirNamesAndIterate)
{
    const struct { int id; const char *name; } types[] = {
        {CHIntent::s_hSharedPtrType, "HSharedPtr"}, {CHIntent::s_hIntentListType, "HIntentList"},
        {CHIntent::s_intListType, "IntList"},       {CHIntent::s_doubleListType, "DoubleList"},
        {CHIntent::s_boolListType, "BoolList"},
    };
    for (const auto &type : types) {
        EXPECT_GE(type.id, QMetaType::User) << type.name;
        EXPECT_STREQ(QMetaType::typeName(type.id), type.name);
    }

    // 6000000000 does not fit in 32 bits, so an iteration that narrowed its items would be
    // noticed.
    const QVariant list = QVariant::fromValue(IntList{5, 6000000000LL});
    // QVariant can give a QSequentialIterable for this custom list only through a registered
    // converter, so its presence is asserted before the loop depends on it.
    ASSERT_TRUE(QMetaType::hasRegisteredConverterFunction(
        CHIntent::s_intListType, qMetaTypeId<QtMetaTypePrivate::QSequentialIterableImpl>()));
    QList<qlonglong> seen;
    for (const QVariant &item : list.value<QSequentialIterable>())
        seen.append(item.toLongLong());
    EXPECT_EQ(seen, (QList<qlonglong>{5, 6000000000LL}));
}

TEST(HIntentMembers, GettersConvertOrGiveSentinels)
{
    CHIntent object;
    object.setString("Text", "12");
    object.setString("Word", "abc");
    object.setString("False", "false");
    object.setLongLong("Big", 0x100000005LL);
    object.setStringList("Tags", {"a"});
    bool ok = false;

    // A missing member yields a fixed sentinel and clears ok: -3276890 for both integer getters,
    // -65335.0 for doubles. A caller should look at ok, since a member could hold the same number.
    EXPECT_EQ(object.getInt("Missing", ok), -3276890);
    EXPECT_FALSE(ok);
    EXPECT_EQ(object.getLongLong("Missing", ok), -3276890);
    EXPECT_EQ(object.getDouble("Missing", ok), -65335.0);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(object.getBool("Missing", ok));
    EXPECT_EQ(object.getString("Missing", ok), QString());
    EXPECT_FALSE(ok);

    EXPECT_EQ(object.getLongLong("Text", ok), 12);
    EXPECT_TRUE(ok);
    // The member exists, so ok is true although "abc" is no number. The flag does not tell whether
    // the text could be parsed.
    EXPECT_EQ(object.getLongLong("Word", ok), 0);
    EXPECT_TRUE(ok);
    // The text "false" converts to false; a test for mere non-emptiness would give true.
    EXPECT_FALSE(object.getBool("False", ok));
    EXPECT_TRUE(ok);
    // 0x100000005 is 4294967301. getInt() keeps the low 32 bits, which leaves 5, while the text
    // form shows the full value.
    EXPECT_EQ(object.getInt("Big", ok), 5);
    EXPECT_EQ(object.getString("Big", ok), "4294967301");

    // Lists accept only their own type.
    EXPECT_TRUE(object.getStringList("Text", ok).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(object.getIntList("Tags", ok).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_EQ(object.getStringList("Tags", ok), QStringList{"a"});
    EXPECT_TRUE(ok);
    EXPECT_TRUE(object.getHIntent("Tags", ok).isNull());
    EXPECT_FALSE(ok);
}

TEST(HIntentMembers, SettersKeepTheMemberType)
{
    CHIntent object;
    EXPECT_TRUE(object.setLongLong("Int", 7));
    EXPECT_TRUE(object.setDouble("Real", 1.5));
    // A member's type is fixed by the first value set. Text, a bool or a list is refused for a
    // numeric member here, whereas integers and doubles are converted into each other below.
    EXPECT_FALSE(object.setString("Int", "x"));
    EXPECT_FALSE(object.setBool("Real", true));
    EXPECT_FALSE(object.setStringList("Int", {}));

    EXPECT_TRUE(object.setLongLong("Real", 3));
    EXPECT_EQ(object.getMemberType("Real"), QMetaType::Double);
    // Doubles stored in an integer member are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. A
    // value beyond the range, such as 1e300, ends at the largest qlonglong.
    const struct { double value; qlonglong stored; } truncations[] = {{2.9, 2}, {-2.9, -2}, {1e300, LLONG_MAX}};
    for (const auto &t : truncations) {
        EXPECT_TRUE(object.setDouble("Int", t.value));
        bool ok = false;
        EXPECT_EQ(object.getLongLong("Int", ok), t.stored) << t.value;
    }
    EXPECT_EQ(object.getMemberType("Int"), QMetaType::LongLong);
    bool ok = false;
    EXPECT_EQ(object.getDouble("Real", ok), 3.0);
    EXPECT_EQ(object.getLongLong("Int", ok), LLONG_MAX);

    // A null pointer still creates the member, with the text type.
    EXPECT_TRUE(object.setCString("C", nullptr));
    EXPECT_EQ(object.getMemberType("C"), QMetaType::QString);
    // The std::string is built with length 5 and contains a zero byte after "ab"; the stored text
    // stops there.
    EXPECT_TRUE(object.setStdString("S", std::string("ab\0cd", 5)));
    EXPECT_EQ(object.getString("S", ok), "ab");
    // The two bytes are the UTF-8 form of one character, so the text must have length one and not
    // two.
    EXPECT_TRUE(object.setCString("U", "\xc3\xa9"));
    EXPECT_EQ(object.getString("U", ok), QString(QChar(0xe9)));

    // Every setter refuses an empty name.
    const QString empty;
    const bool refused[] = {
        object.setLongLong(empty, 1), object.setInt(empty, 1), object.setBool(empty, true),
        object.setDouble(empty, 1), object.setString(empty, "x"), object.setCString(empty, "x"),
        object.setStdString(empty, "x"), object.setStringList(empty, {}), object.setIntList(empty, {}),
        object.setDoubleList(empty, {}), object.setBoolList(empty, {}),
        object.setHIntent(empty, HSharedPtr(new CHIntent), false),
        object.setHIntentObject(empty, &object, false), object.setHIntentList(empty, {}, false),
    };
    for (bool result : refused)
        EXPECT_FALSE(result);
    EXPECT_EQ(object.findMember(empty), nullptr);
    EXPECT_FALSE(object.hasMember(empty));
}

TEST(HIntentMembers, ListsAppendAndElementGetters)
{
    CHIntent object;
    // Appending does not create a list: with no such member the call fails and leaves nothing
    // behind.
    EXPECT_FALSE(object.appendToIntList("Ids", 1));
    EXPECT_FALSE(object.appendToHIntentList("Kids", HSharedPtr(new CHIntent), false));
    EXPECT_FALSE(object.hasMember("Ids"));
    EXPECT_FALSE(object.hasMember("Kids"));

    object.setIntList("Ids", {1, 2});
    EXPECT_TRUE(object.appendToIntList("Ids", 3));
    // The element type has to match the list. The refused value is not added, so Ids still has
    // three entries in the size table.
    EXPECT_FALSE(object.appendToDoubleList("Ids", 3));
    object.setBoolList("Flags", {true});
    EXPECT_TRUE(object.appendToBoolList("Flags", false));
    object.setStringList("Tags", {});
    EXPECT_TRUE(object.appendToStringList("Tags", "t"));
    object.setDoubleList("Factors", {0.5});
    EXPECT_TRUE(object.appendToDoubleList("Factors", 2));
    object.setLongLong("Scalar", 1);

    // A size of -1 marks a member that is missing or is not a list, which keeps both apart from an
    // empty list of size 0.
    const struct { const char *name; int size; } sizes[] = {
        {"Ids", 3}, {"Flags", 2}, {"Tags", 1}, {"Factors", 2}, {"Scalar", -1}, {"Missing", -1}};
    for (const auto &s : sizes)
        EXPECT_EQ(object.getListSize(s.name), s.size) << s.name;

    bool ok = false;
    EXPECT_EQ(object.getIntListAt("Ids", 2, ok), 3);
    EXPECT_TRUE(ok);
    // The indexes -1 and 3 lie just outside the three entries on either side. The sentinel for
    // integer elements is -32768, not the -3276890 of the scalar getters.
    for (int index : {-1, 3}) {
        EXPECT_EQ(object.getIntListAt("Ids", index, ok), -32768) << index;
        EXPECT_FALSE(ok);
    }
    EXPECT_EQ(object.getDoubleListAt("Factors", 5, ok), -65335.0);
    EXPECT_FALSE(ok);
    // Flags holds true and false, so index 1 really is false. That is also what a failed read may
    // look like, and ok is what separates the two.
    EXPECT_FALSE(object.getBoolListAt("Flags", 1, ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ(object.getStringListAt("Tags", 0, ok), "t");
    EXPECT_EQ(object.getDoubleListAt("Ids", 0, ok), -65335.0);
    EXPECT_FALSE(ok);
}

TEST(HIntentChildren, SettersStoreParentedCopies)
{
    CHIntent holder("CHolder");
    const HSharedPtr given = activeChild(7);

    // With true as the last argument the stored copy loses its bookkeeping values: h_id goes from
    // 7 to -1 and created_at becomes empty. The object passed in keeps its own.
    EXPECT_TRUE(holder.setHIntent("Child", given, true));
    bool ok = false;
    const HSharedPtr stored = holder.getHIntent("Child", ok);
    ASSERT_TRUE(ok);
    EXPECT_NE(stored, given);
    // The copy has to keep the type CSample; a copy made as a plain CHIntent would fail this cast.
    EXPECT_NE(dynamic_cast<CSample *>(stored.data()), nullptr);
    EXPECT_EQ(stored->getParent(), &holder);
    EXPECT_EQ(stored->getInt("h_id", ok), -1);
    EXPECT_EQ(stored->getInt("attachable_id", ok), -1);
    EXPECT_EQ(stored->getString("attachable_type", ok), "");
    EXPECT_EQ(stored->getString("created_at", ok), "");
    EXPECT_EQ(given->getInt("h_id", ok), 7);

    // The stored child is shared out; the given object stays apart.
    stored->setCString("Name", "changed");
    given->setCString("Name", "caller");
    EXPECT_EQ(holder.getHIntent("Child", ok)->getString("Name", ok), "changed");

    // No bookkeeping appears on a plain child, and ids survive without resetIds.
    HSharedPtr plain(new CHIntent("CPlain"));
    plain->setInt("h_id", 9);
    plain->setCString("x", "y");
    // This child holds an h_id but never enabled the active record, so the reset request leaves
    // its 9 alone.
    EXPECT_TRUE(holder.setHIntentObject("Plain", plain.data(), true));
    EXPECT_EQ(holder.getHIntent("Plain", ok)->getInt("h_id", ok), 9);
    CHIntent bare;
    EXPECT_TRUE(holder.setHIntentObject("Bare", &bare, true));
    EXPECT_FALSE(holder.getHIntent("Bare", ok)->hasMember("h_id"));
    EXPECT_TRUE(holder.setHIntent("Kept", given, false));
    EXPECT_EQ(holder.getHIntent("Kept", ok)->getInt("h_id", ok), 7);

    EXPECT_FALSE(holder.setHIntent("Null", HSharedPtr(), false));
    holder.setInt("Number", 1);
    // A scalar member is not replaced by a child. The call fails and Number stays an integer.
    EXPECT_FALSE(holder.setHIntent("Number", given, false));
    EXPECT_EQ(holder.getMemberType("Number"), QMetaType::LongLong);

    // The null entry is dropped without failing the call, so two of the three are stored and the
    // child with h_id 2 moves up to index 1.
    EXPECT_TRUE(holder.setHIntentList("Kids", {activeChild(1), HSharedPtr(), activeChild(2)}, false));
    EXPECT_EQ(holder.getListSize("Kids"), 2);
    EXPECT_TRUE(holder.appendToHIntentList("Kids", &bare, false));
    const HIntentList kids = holder.getHIntentList("Kids", ok);
    ASSERT_EQ(kids.size(), 3);
    EXPECT_EQ(kids[1]->getInt("h_id", ok), 2);
    for (const HSharedPtr &kid : kids)
        EXPECT_EQ(kid->getParent(), &holder);
    EXPECT_EQ(holder.getHIntentListAt("Kids", 2, ok)->getClassName(), "CHIntent");
    EXPECT_TRUE(holder.getHIntentListAt("Kids", 3, ok).isNull());
    EXPECT_FALSE(ok);
    EXPECT_FALSE(holder.appendToHIntentList("Kids", HSharedPtr(), false));
}

TEST(HIntentChildren, TypedAccessOfDataClassChildren)
{
    CSample holder;
    holder.setHIntent("Sample", HSharedPtr(new CSample), false);
    holder.setHIntent("Plain", HSharedPtr(new CHIntent), false);
    holder.setHIntentList("Samples", {HSharedPtr(new CSample)}, false);
    bool ok = false;
    // The typed getter gives the same shared object as the untyped one, not another copy.
    EXPECT_EQ(holder.getHIntentInheritor("Sample", ok), holder.getHIntent("Sample", ok));
    // A plain CHIntent is not a CHIntentInheritor, so the typed getter returns null although the
    // member exists.
    EXPECT_TRUE(holder.getHIntentInheritor("Plain", ok).isNull());
    EXPECT_EQ(holder.getHIntentInheritorAt("Samples", 0, ok), holder.getHIntentListAt("Samples", 0, ok));
    EXPECT_TRUE(holder.getHIntentTyped("Missing", ok).isNull());
    EXPECT_FALSE(ok);
}

TEST(HIntentMembers, ConvertMemberToList)
{
    CHIntent object;
    // 0x100000001 would turn into 1 if the conversion went through a 32-bit integer.
    object.setLongLong("Int", 0x100000001LL);
    object.setDouble("Real", 0.5);
    object.setString("Text", "t");
    object.setBool("Flag", true);
    object.setStringList("Tags", {"a", "b"});
    object.setHIntent("Child", activeChild(5), false);

    for (const char *name : {"Int", "Real", "Text", "Flag", "Child"})
        EXPECT_TRUE(object.convertMemberToList(name)) << name;
    // A member that is already a list is refused and keeps its items; it is not wrapped in a
    // second list.
    EXPECT_FALSE(object.convertMemberToList("Tags"));
    EXPECT_FALSE(object.convertMemberToList("Missing"));

    bool ok = false;
    EXPECT_EQ(object.getIntList("Int", ok), IntList{0x100000001LL});
    EXPECT_EQ(object.getDoubleList("Real", ok), DoubleList{0.5});
    EXPECT_EQ(object.getStringList("Text", ok), QStringList{"t"});
    EXPECT_EQ(object.getBoolList("Flag", ok), BoolList{true});
    EXPECT_EQ(object.getStringList("Tags", ok), (QStringList{"a", "b"}));
    const HSharedPtr child = object.getHIntentListAt("Child", 0, ok);
    ASSERT_TRUE(child);
    // The child that became a list element still points to its holder as parent and keeps its id
    // of 5.
    EXPECT_EQ(child->getParent(), &object);
    EXPECT_EQ(child->getInt("h_id", ok), 5);
}

TEST(HIntentCopy, CopiesAreDeepAndKeepParentAndFlags)
{
    CHIntent parent;
    CSample source;
    source.setParent(&parent);
    source.addUniqueMember("Name");
    source.setInt("h_id", 3);
    source.setHIntent("Child", activeChild(8), false);
    source.setHIntentList("Kids", {activeChild(1)}, false);
    source.setIntList("Ids", {1});

    CSample copy(source);
    bool ok = false;
    // The copy takes over the source's parent pointer, but its children have to point to the copy.
    // If they kept the old parent, they would refer to an object that may be gone before them.
    EXPECT_EQ(copy.getParent(), &parent);
    EXPECT_EQ(copy.getClassName(), "CSample");
    EXPECT_TRUE(copy.isActiveRecord());
    EXPECT_EQ(copy.getUniqueMembers(), QStringList{"Name"});
    EXPECT_EQ(copy.getInt("h_id", ok), 3);
    const HSharedPtr child = copy.getHIntent("Child", ok);
    EXPECT_NE(child, source.getHIntent("Child", ok));
    EXPECT_EQ(child->getParent(), &copy);
    EXPECT_EQ(child->getInt("h_id", ok), 8);
    EXPECT_EQ(copy.getHIntentListAt("Kids", 0, ok)->getParent(), &copy);
    // The lists must be independent: after this the copy holds two ids and the source still holds
    // one.
    copy.appendToIntList("Ids", 2);
    EXPECT_EQ(source.getListSize("Ids"), 1);

    QScopedPointer<CHIntent> cloned(source.clone());
    EXPECT_NE(dynamic_cast<CSample *>(cloned.data()), nullptr);
    QScopedPointer<CHIntent> fresh(source.create());
    EXPECT_EQ(fresh->getInt("h_id", ok), -1);
    EXPECT_FALSE(fresh->hasMember("Child"));

    // Assignment starts empty; copyFrom keeps members the source lacks.
    CHIntent target;
    target.setInt("Extra", 1);
    target.copyFrom(source);
    EXPECT_TRUE(target.hasMember("Extra"));
    target = source;
    EXPECT_FALSE(target.hasMember("Extra"));
    // Assignment empties the target first, so assigning an object to itself would lose its members
    // unless that case is handled.
    target = target;
    EXPECT_EQ(target.getMemberNames().size(), source.getMemberNames().size());

    // A tree copied from its own child survives the child's release.
    CHIntent tree;
    tree.setHIntent("Child", activeChild(4), false);
    tree.copyFrom(*tree.getHIntent("Child", ok));
    EXPECT_EQ(tree.getInt("h_id", ok), 4);
}

// A record equal to its copy until one change; each change must make them differ.
// A member of every kind.
CSample sampleOfEveryKind()
{
    // Name and Count come from the constructor and supply the text and integer kinds; the lines
    // below add the others.
    CSample sample;
    sample.setHIntent("Child", activeChild(8), false);
    sample.setHIntentList("Kids", {activeChild(1), activeChild(2)}, false);
    sample.setIntList("Ids", {1, 2});
    sample.setDoubleList("Ratios", {0.5});
    sample.setBoolList("Flags", {true});
    sample.setStringList("Words", {"a"});
    sample.setDouble("Ratio", 1.5);
    return sample;
}

TEST(HIntentCopy, SameContentUntilAnyPartDiffers)
{
    const CSample base = sampleOfEveryKind();
    bool ok = false;
    // Each entry changes one thing. The two entries that reach inside a child work because the
    // getters share out the stored object, and they leave base alone because its copy has its own
    // children.
    const std::vector<std::pair<const char *, std::function<void(CSample &)>>> changes = {
        {"a scalar", [](CSample &r) { r.setInt("Count", 5); }},
        {"a number's last digit", [](CSample &r) { r.setDouble("Ratio", std::nextafter(1.5, 2.0)); }},
        {"a scalar's type", [](CSample &r) { r.removeMember("Count"); r.setCString("Count", "4"); }},
        {"a member more", [](CSample &r) { r.setInt("Extra", 0); }},
        {"a member less", [](CSample &r) { r.removeMember("Ratio"); }},
        {"the class", [](CSample &r) { r.setClassName("COther"); }},
        {"a unique member", [](CSample &r) { r.addUniqueMember("Name"); }},
        {"inside a child", [&ok](CSample &r) { r.getHIntent("Child", ok)->setInt("Count", 9); }},
        {"inside a listed child", [&ok](CSample &r) { r.getHIntentListAt("Kids", 1, ok)->setInt("h_id", 7); }},
        {"a child more in the list", [](CSample &r) { r.appendToHIntentList("Kids", activeChild(3), false); }},
        {"an integer list", [](CSample &r) { r.setIntList("Ids", {1, 3}); }},
        {"a number list", [](CSample &r) { r.setDoubleList("Ratios", {0.25}); }},
        {"a flag list", [](CSample &r) { r.setBoolList("Flags", {false}); }},
        {"a text list", [](CSample &r) { r.setStringList("Words", {"a", "b"}); }},
    };
    // An untouched copy has to compare equal first, otherwise the failures expected below would
    // prove nothing.
    EXPECT_TRUE(CSample(base).hasSameContent(base));
    for (const auto &change : changes) {
        CSample changed(base);
        change.second(changed);
        // Both directions are checked because a comparison that walks the members of one side
        // alone would miss a member that exists just on the other.
        EXPECT_FALSE(changed.hasSameContent(base)) << change.first;
        EXPECT_FALSE(base.hasSameContent(changed)) << change.first;
    }
}

TEST(HIntentCopy, ChangedMembersAreNamedAndOnlyTheyAreCarriedOntoAnotherRecord)
{
    const CSample base = sampleOfEveryKind();
    bool ok = false;
    // The first entry writes Count's existing value of 4 again, so no name may be reported: the
    // value counts, not the act of setting it. The list on the left is the exact expected result.
    const std::vector<std::pair<QStringList, std::function<void(CSample &)>>> changes = {
        {{}, [](CSample &r) { r.setInt("Count", 4); }},
        {{"Count"}, [](CSample &r) { r.setInt("Count", 5); }},
        {{"Count"}, [](CSample &r) { r.removeMember("Count"); r.setCString("Count", "4"); }},
        {{"Ratio"}, [](CSample &r) { r.setDouble("Ratio", std::nextafter(1.5, 2.0)); }},
        {{"Extra"}, [](CSample &r) { r.setInt("Extra", 0); }},
        {{"Ratio"}, [](CSample &r) { r.removeMember("Ratio"); }},
        {{"Child"}, [&ok](CSample &r) { r.getHIntent("Child", ok)->setInt("Count", 9); }},
        {{"Kids"}, [](CSample &r) { r.appendToHIntentList("Kids", activeChild(3), false); }},
        {{"Ids"}, [](CSample &r) { r.setIntList("Ids", {1, 3}); }},
        {{"Words"}, [](CSample &r) { r.setStringList("Words", {"a", "b"}); }},
    };
    for (const auto &change : changes) {
        const QString label = change.first.join(",");
        CSample changed(base);
        change.second(changed);
        // Names refer to members of the record itself, so a change inside a child is reported as
        // "Child", without a path into it. A removed member is named too, which lets the next step
        // remove it from the target.
        const QStringList names = changed.changedMembersSince(base);
        EXPECT_EQ(names, change.first) << label.toStdString();

        // Another writer's change of a member not named stays.
        CSample target(base);
        target.setCString("Name", "elsewhere");
        changed.applyMembersTo(target, names);
        // The expected record is the changed one plus the other writer's Name. Comparing whole
        // records shows that additions and removals were carried over and that nothing else moved.
        CSample expected(changed);
        expected.setCString("Name", "elsewhere");
        EXPECT_TRUE(target.hasSameContent(expected)) << label.toStdString();
    }

    CSample changed(base);
    changed.getHIntent("Child", ok)->setInt("Count", 9);
    CSample target(base);
    // Kids is applied although it did not change. Children arrive as copies that belong to the
    // target, so later edits to one record do not reach the other.
    changed.applyMembersTo(target, {"Child", "Kids"});
    EXPECT_NE(target.getHIntent("Child", ok), changed.getHIntent("Child", ok));
    EXPECT_EQ(target.getHIntent("Child", ok)->getParent(), &target);
    EXPECT_EQ(target.getHIntentListAt("Kids", 0, ok)->getParent(), &target);
}

TEST(HIntentLifecycle, ClearBookkeepingAndUniqueMembers)
{
    CSample object;
    // Making the object its own parent gives clear() a non-null pointer to reset. Name, parent and
    // members go, while the active record flag stays.
    object.setParent(&object);
    object.clear();
    EXPECT_EQ(object.getClassName(), "");
    EXPECT_EQ(object.getParent(), nullptr);
    EXPECT_TRUE(object.isActiveRecord());
    EXPECT_TRUE(object.getMemberNames().isEmpty());

    // h_id is set as text beforehand to show that the reset leaves an existing member alone. The
    // other four bookkeeping members are added with their defaults, which makes five.
    object.setCString("h_id", "text");
    object.resetActiveRecordMembers();
    bool ok = false;
    EXPECT_EQ(object.getString("h_id", ok), "text");
    EXPECT_EQ(object.getInt("attachable_id", ok), -1);
    EXPECT_EQ(object.getMemberNames().size(), 5);
    object.setInt("Keep", 1);
    // Removal goes by name, so the h_id that holds text goes as well. The active record flag is
    // not changed by it.
    object.removeActiveRecordMembers();
    EXPECT_EQ(object.getMemberNames(), QStringList{"Keep"});
    EXPECT_TRUE(object.isActiveRecord());

    object.setStringList("Tags", {});
    // A unique member has to exist, must not be a list and can be entered once; the three refusals
    // below cover a repeat, a list and a missing name.
    EXPECT_TRUE(object.addUniqueMember("Keep"));
    EXPECT_FALSE(object.addUniqueMember("Keep"));
    EXPECT_FALSE(object.addUniqueMember("Tags"));
    EXPECT_FALSE(object.addUniqueMember("Missing"));
    EXPECT_EQ(object.getUniqueMembers(), QStringList{"Keep"});

    EXPECT_TRUE(object.removeMember("Keep"));
    EXPECT_FALSE(object.removeMember("Keep"));
    // Zero is Qt's unknown type and stands for a member that does not exist.
    EXPECT_EQ(object.getMemberType("Keep"), 0);
}
