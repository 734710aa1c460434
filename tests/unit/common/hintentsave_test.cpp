/*
 * Checks how trees of CHIntent objects are saved to SQLite, read back, updated, moved and removed.
 * A test builds a tree with the helpers, writes it with insert or sync(true), looks at the tables
 * directly through rows, and loads it into a new object with sync(false). The h_id decides the
 * path: -1 means that the object has no row yet, so saving adds one, while a stored id leads to a
 * write-back. The expected ids and counts rely on tables that start empty. The last test works in
 * memory and covers copying, path lookup and list elements.
 */
#include "sqlitecli.h"
#include "testrecords.h"

namespace {

HSharedPtr makeChild(const QString &label, const QStringList &leafValues = {})
{
    HSharedPtr child(new CTestChild);
    child->setString("Label", label);
    for (const QString &value : leafValues) {
        CTestLeaf leaf;
        leaf.setString("Value", value);
        child->appendToHIntentList("Leaves", &leaf, true);
    }
    return child;
}

// Builds one parent, four children (single, c1, c2, c3) and three leaves (s1, l1, l2). The row
// counts expected further down come from these numbers, so a change to the tree means changing
// them too.
HSharedPtr makeParent(const QString &name)
{
    HSharedPtr parent(new CTestParent);
    parent->setString("Name", name);
    parent->setLongLong("Count", 5000000123LL);
    parent->setDouble("Ratio", 0.1);
    parent->setBool("Flag", false);
    // The empty middle element has to survive, stored as x|$||$|y.
    parent->setStringList("Tags", {"x", "", "y"});
    parent->setIntList("Numbers", {1, -2});
    parent->setDoubleList("Values", {0.1, 1234567.0});
    parent->setBoolList("Bits", {true, false});
    parent->setHIntent("Child", makeChild("single", {"s1"}), true);
    parent->setHIntentList("Children", {makeChild("c1", {"l1", "l2"}), makeChild("c2"), makeChild("c3")}, true);
    return parent;
}

int idOf(const HSharedPtr &object)
{
    bool ok = false;
    return object->getInt("h_id", ok);
}

QString labels(const HIntentList &children)
{
    QStringList texts;
    bool ok = false;
    for (const HSharedPtr &child : children)
        texts.append(child->getString("Label", ok));
    return texts.join(',');
}

// Type name and elements, so list members compare by value.
QString show(const QVariant &value)
{
    QStringList parts;
    if (value.userType() == CHIntent::s_intListType)
        for (qlonglong v : value.value<IntList>())
            parts.append(QString::number(v));
    else if (value.userType() == CHIntent::s_doubleListType)
        for (double v : value.value<DoubleList>())
            parts.append(QString::number(v));
    else if (value.userType() == CHIntent::s_boolListType)
        for (bool v : value.value<BoolList>())
            parts.append(v ? "true" : "false");
    else if (value.userType() == QMetaType::QStringList)
        parts = value.toStringList();
    else
        parts.append(value.toString());
    // The type name keeps an empty int list and an empty double list apart, which would otherwise
    // both be empty text.
    return QString(value.typeName()) + ":" + parts.join(',');
}

class SaveTest : public PersistenceTest
{
protected:
    void SetUp() override
    {
        PersistenceTest::SetUp();
        CHIntent::createTables();
    }

    // Reads and edits the database file by its path without going through CHIntent, so a saving
    // error cannot be hidden by a matching loading error.
    QString rows(const QString &sql) { return sqliteCli(path(), sql); }

    // Fills a new parent whose only tie to the row is its h_id. EXPECT is used because an ASSERT
    // returns without a value and does not compile in a function that has a result.
    HSharedPtr reload(int id)
    {
        HSharedPtr object(new CTestParent);
        object->setInt("h_id", id);
        EXPECT_EQ(object->sync(false), id);
        return object;
    }
};

} // namespace

TEST_F(SaveTest, InsertWritesTheRowEncodingAndLinksEveryChild)
{
    HSharedPtr parent = makeParent("it's ünïcode");
    // An owner id of -1 with an empty type saves the parent as a root; both values end up in its
    // attachable columns.
    const int id = parent->insert(-1, QString());
    ASSERT_EQ(id, 1);
    EXPECT_EQ(idOf(parent), 1);

    // The query output has | between columns and the stored lists have |$| between elements, so
    // the part 1|$|-2 is one column. A child column holds just the class name, CTestChild, while
    // the links to the actual rows are in the _polymorphic table.
    EXPECT_EQ(rows("SELECT Name_h_STRING, Count_h_LONGLONG, Ratio_h_DOUBLE, Flag_h_BOOL, Tags_h_STRINGLIST, "
                   "Numbers_h_INTLIST, Values_h_DOUBLELIST, Bits_h_BOOLLIST, Child_h_HINTENT, Children_h_HINTENTLIST, "
                   "attachable_id_h_LONGLONG, attachable_type_h_STRING FROM CTestParent"),
              QString::fromUtf8("it's ünïcode|5000000123|0.1|FALSE|x|$||$|y|1|$|-2|0.1|$|1234567|1|$|0|CTestChild|"
                                "CTestChild|-1|"));
    EXPECT_EQ(rows("SELECT typeof(Count_h_LONGLONG) || typeof(Ratio_h_DOUBLE) FROM CTestParent"), "integerreal");
    // One link row stands for each child: one named Child and three named Children. The inner
    // ORDER BY fixes the order in which they are joined.
    EXPECT_EQ(rows("SELECT group_concat(parent_id || ',' || child_type || ',' || child_name, ';') FROM "
                   "(SELECT * FROM CTestParent_polymorphic ORDER BY child_name, h_id)"),
              "1,CTestChild,Child;1,CTestChild,Children;1,CTestChild,Children;1,CTestChild,Children");
    EXPECT_EQ(rows("SELECT count(*) FROM CTestLeaf_polymorphic"), "0");
    EXPECT_EQ(rows("SELECT count(*) FROM CTestChild_polymorphic WHERE child_type='CTestLeaf' AND child_name='Leaves'"),
              "3");
    EXPECT_EQ(rows("SELECT group_concat(Label_h_STRING || ':' || attachable_id_h_LONGLONG || ':' || "
                   "attachable_type_h_STRING || ':' || Leaves_h_HINTENTLIST) FROM CTestChild WHERE Label_h_STRING='c1'"),
              "c1:1:CTestParent:CTestLeaf");
    EXPECT_EQ(rows("SELECT count(*) FROM CTestParent WHERE created_at_h_STRING GLOB "
                   "'[A-Z][a-z][a-z]-[0-9][0-9]-[0-9][0-9][0-9][0-9] [01][0-9]:[0-5][0-9]:[0-5][0-9]:[0-9][0-9][0-9] [ap]m'"),
              "1");

    HSharedPtr loaded = reload(id);
    bool ok = false;
    EXPECT_EQ(loaded->getString("Name", ok), QString::fromUtf8("it's ünïcode"));
    EXPECT_EQ(loaded->getLongLong("Count", ok), 5000000123LL);
    EXPECT_EQ(loaded->getDouble("Ratio", ok), 0.1);
    EXPECT_EQ(loaded->getStringList("Tags", ok), QStringList({"x", "", "y"}));
    EXPECT_EQ(loaded->getIntList("Numbers", ok), IntList({1, -2}));
    EXPECT_EQ(loaded->getDoubleList("Values", ok), DoubleList({0.1, 1234567.0}));
    EXPECT_EQ(loaded->getBoolList("Bits", ok), BoolList({true, false}));
    EXPECT_EQ(loaded->getHIntent("Child", ok)->getString("Label", ok), "single");
    EXPECT_EQ(loaded->getHIntent("Child", ok)->getListSize("Leaves"), 1);
    const HIntentList children = loaded->getHIntentList("Children", ok);
    EXPECT_EQ(labels(children), "c1,c2,c3");
    for (const HSharedPtr &child : children)
        EXPECT_EQ(child->getParent(), loaded.data());
    EXPECT_EQ(children.first()->getListSize("Leaves"), 2);
    // The insert also sets created_at on the object in memory, otherwise the two texts would
    // differ.
    EXPECT_EQ(loaded->getString("created_at", ok), parent->getString("created_at", ok));

    // A second reload does not pile up list elements.
    EXPECT_EQ(loaded->sync(false), id);
    EXPECT_EQ(loaded->getListSize("Children"), 3);
}

TEST_F(SaveTest, ColumnTextsReadBackByTag)
{
    const int id = makeParent("p")->insert(-1, QString());
    struct Case { const char *column; const char *sql; const char *member; QVariant expected; };
    // Each case puts a raw value into a column and gives the member expected from it. A single
    // BOOL needs TRUE in capitals, whereas a BOOLLIST element counts as a number, so 7 is true. A
    // list element that is no number becomes 0 and keeps its place: x|$|3 gives 0, 3.
    const Case cases[] = {
        {"Tags_h_STRINGLIST", "''", "Tags", QStringList()},
        {"Tags_h_STRINGLIST", "'a|$|b'", "Tags", QStringList({"a", "b"})},
        {"Flag_h_BOOL", "'true'", "Flag", false},
        {"Flag_h_BOOL", "'TRUE'", "Flag", true},
        {"Numbers_h_INTLIST", "'x|$|3'", "Numbers", QVariant::fromValue(IntList({0, 3}))},
        {"Numbers_h_INTLIST", "NULL", "Numbers", QVariant::fromValue(IntList())},
        {"Values_h_DOUBLELIST", "'2.5|$|x'", "Values", QVariant::fromValue(DoubleList({2.5, 0}))},
        {"Bits_h_BOOLLIST", "'0|$|7'", "Bits", QVariant::fromValue(BoolList({false, true}))},
        {"Name_h_STRING", "NULL", "Name", QString("")},
        {"Count_h_LONGLONG", "'12'", "Count", qlonglong(12)},
    };
    for (const Case &c : cases) {
        // There is one parent row, so no WHERE is needed. Earlier changes stay in the row, which
        // does not matter because each case looks at its own member.
        rows(QString("UPDATE CTestParent SET %1 = %2").arg(c.column, c.sql));
        HSharedPtr loaded = reload(id);
        EXPECT_EQ(show(*loaded->findMember(c.member)), show(c.expected)) << c.column << " = " << c.sql;
    }

    // A column whose class is not registered, or whose member has another type, changes nothing.
    rows("UPDATE CTestParent SET Child_h_HINTENT = 'CUnknown'");
    // The suffix of a column name is the type. This column names the member Name as a long long,
    // but Name is a string, so the default 4 must not replace the text written next.
    rows("ALTER TABLE CTestParent ADD COLUMN Name_h_LONGLONG INTEGER DEFAULT 4");
    rows("UPDATE CTestParent SET Name_h_STRING = 'kept'");
    HSharedPtr loaded = reload(id);
    bool ok = false;
    EXPECT_EQ(loaded->getString("Name", ok), "kept");
    EXPECT_EQ(loaded->getHIntent("Child", ok)->getClassName(), "CTestChild");
}

TEST_F(SaveTest, ColumnsAddedByAnUpgradeReadAsZero)
{
    // Recreates the table with the bookkeeping columns only and gives it a row, so that
    // createTables has to add Value to a table already in use.
    rows("DROP TABLE CTestLeaf");
    rows("CREATE TABLE CTestLeaf (h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT, attachable_id_h_LONGLONG "
         "INTEGER, attachable_type_h_STRING TEXT, created_at_h_STRING TEXT, update_at_h_STRING TEXT)");
    rows("INSERT INTO CTestLeaf (attachable_id_h_LONGLONG) VALUES (-1)");
    rows("DROP TABLE CTestParent");
    rows("CREATE TABLE CTestParent (h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT)");
    rows("INSERT INTO CTestParent DEFAULT VALUES");
    // This is the second run after SetUp: existing tables get their missing columns, and the rows
    // already there read as 0 in them. Each type decodes that 0 in its own way: "0" as text, false
    // as a bool, a list of one element for the list types.
    CHIntent::createTables();

    HSharedPtr leaf(new CTestLeaf);
    leaf->setInt("h_id", 1);
    ASSERT_EQ(leaf->sync(false), 1);
    bool ok = false;
    EXPECT_EQ(leaf->getString("Value", ok), "0");

    HSharedPtr parent = reload(1);
    EXPECT_FALSE(parent->getBool("Flag", ok));
    EXPECT_EQ(parent->getStringList("Tags", ok), QStringList({"0"}));
    EXPECT_EQ(parent->getIntList("Numbers", ok), IntList({0}));
    EXPECT_EQ(parent->getDoubleList("Values", ok), DoubleList({0.0}));
    EXPECT_EQ(parent->getBoolList("Bits", ok), BoolList({false}));
    EXPECT_EQ(parent->getHIntent("Child", ok)->getClassName(), "CTestChild");
}

TEST_F(SaveTest, FailingSecondChildRollsBackTheWholeTree)
{
    HSharedPtr parent = makeParent("p");
    HSharedPtr leaf(new CTestLeaf);
    parent->setHIntentList("Children", {makeChild("first"), leaf}, true);
    rows("DROP TABLE CTestLeaf");

    // Save errors are reported on standard output, so the text is captured to be compared.
    testing::internal::CaptureStdout();
    EXPECT_EQ(parent->insert(-1, QString()), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("CTestLeaf Error 1 :: no such table: CTestLeaf\n"),
              std::string::npos);
    // Counts cannot be negative, so a sum of 0 proves all four tables empty.
    EXPECT_EQ(rows("SELECT (SELECT count(*) FROM CTestParent) + (SELECT count(*) FROM CTestChild) + "
                   "(SELECT count(*) FROM CTestParent_polymorphic) + (SELECT count(*) FROM CTestChild_polymorphic)"),
              "0");
    // Nothing of the tree is stored, so no object may keep the id it was given.
    bool ok = false;
    // A leftover id would turn the next insert into a write-back to a row that does not exist.
    EXPECT_EQ(parent->getInt("h_id", ok), -1);
    EXPECT_EQ(parent->getHIntentListAt("Children", 0, ok)->getInt("h_id", ok), -1);
}

TEST_F(SaveTest, InsertAndSyncChooseBetweenNewRowAndWriteBack)
{
    HSharedPtr parent = makeParent("before");
    // With false, sync only loads; an object without an id has nothing to load and gets 0.
    EXPECT_EQ(parent->sync(false), 0);
    EXPECT_EQ(rows("SELECT count(*) FROM CTestParent"), "0");

    const int id = parent->sync(true);
    ASSERT_GT(id, 0);
    bool ok = false;
    EXPECT_EQ(parent->getInt("attachable_id", ok), -1);
    EXPECT_EQ(parent->getString("attachable_type", ok), "");

    parent->setString("Name", "after");
    // The object already has a row, so insert writes back to it and ignores the owner passed in:
    // the attachable id stays -1 instead of becoming 42.
    EXPECT_EQ(parent->insert(42, "COther"), id);
    EXPECT_EQ(rows("SELECT Name_h_STRING || ':' || attachable_id_h_LONGLONG FROM CTestParent"), "after:-1");
    EXPECT_EQ(rows("SELECT count(*) FROM CTestParent"), "1");

    // A row deleted meanwhile: the write-back changes nothing and still succeeds.
    rows("DELETE FROM CTestParent");
    testing::internal::CaptureStdout();
    EXPECT_EQ(parent->sync(true), id);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(rows("SELECT count(*) FROM CTestParent"), "0");

    HSharedPtr missing(new CTestParent);
    missing->setInt("h_id", 77);
    missing->setString("Name", "unchanged");
    EXPECT_EQ(missing->sync(false), 0);
    EXPECT_EQ(missing->getString("Name", ok), "unchanged");
}

TEST_F(SaveTest, ValidationRefusesTreesThatDoNotMatchTheirClass)
{
    HSharedPtr unknown(new CHIntent("CNope"));
    HSharedPtr lacking(new CTestLeaf);
    // Swapping Value for Other keeps the number of members, and the object is refused over the
    // type of Value. The object called extra has one member too many and gets the message with
    // both member lists instead.
    lacking->removeMember("Value");
    lacking->setString("Other", "");
    HSharedPtr extra(new CTestLeaf);
    extra->setString("Other", "");
    HSharedPtr badChild = makeParent("p");
    // The parent itself matches its class; one unregistered class below it is enough to refuse the
    // whole tree.
    badChild->setHIntent("Child", unknown, true);
    struct Case { HSharedPtr object; const char *printed; };
    const Case cases[] = {
        {unknown, "Save failed : class CNope is not registered with CHIntent\n"},
        {lacking, "Save failed : CTestLeaf registered member Value type is different from the saving member type\n"},
        {badChild, "Save failed : class CNope is not registered with CHIntent\n"},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.object->insert(-1, QString()), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(extra->sync(true), 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    // A search with rfind from position 0 can match only at the start, so 0 means that the text
    // begins with this message.
    EXPECT_EQ(printed.rfind("Save failed : Original registered members list:\n ", 0), 0u) << printed;
    EXPECT_NE(printed.find(" \n Current saveing members list: \n "), std::string::npos) << printed;
    EXPECT_NE(printed.find("Other"), std::string::npos) << printed;
    EXPECT_EQ(rows("SELECT count(*) FROM CTestParent"), "0");
}

TEST_F(SaveTest, WriteBackUpdatesChildListsByDifference)
{
    HSharedPtr parent = makeParent("p");
    ASSERT_GT(parent->insert(-1, QString()), 0);
    bool ok = false;
    const HIntentList stored = parent->getHIntentList("Children", ok);
    const int first = idOf(stored.at(0));
    const int second = idOf(stored.at(1));
    const int third = idOf(stored.at(2));
    ASSERT_EQ(rows("SELECT count(*) FROM CTestLeaf"), "3");

    stored.at(1)->setString("Label", "c2 changed");
    // c1 drops out, c2 has changed, c3 stays as it is and c4 is new. The write-back therefore
    // deletes one child row, updates one and adds one. Of the three leaves, l1 and l2 go with c1
    // and l4 comes in, which leaves s1 and l4.
    parent->setHIntentList("Children", {stored.at(1), stored.at(2), makeChild("c4", {"l4"})}, false);
    ASSERT_EQ(parent->sync(true), idOf(parent));

    EXPECT_EQ(rows(QString("SELECT count(*) FROM CTestChild WHERE h_id_h_LONGLONG = %1").arg(first)), "0");
    EXPECT_EQ(rows(QString("SELECT Label_h_STRING FROM CTestChild WHERE h_id_h_LONGLONG = %1").arg(second)),
              "c2 changed");
    EXPECT_EQ(rows(QString("SELECT Label_h_STRING FROM CTestChild WHERE h_id_h_LONGLONG = %1").arg(third)), "c3");
    EXPECT_EQ(rows("SELECT group_concat(Value_h_STRING) FROM (SELECT * FROM CTestLeaf ORDER BY h_id_h_LONGLONG)"),
              "s1,l4");
    EXPECT_EQ(rows("SELECT count(*) FROM CTestChild_polymorphic"), "2");
    EXPECT_EQ(labels(reload(idOf(parent))->getHIntentList("Children", ok)), "c2 changed,c3,c4");

    // A child member that now holds a new object: the old child goes with its subtree.
    parent->setHIntent("Child", makeChild("replacement"), true);
    ASSERT_GT(parent->sync(true), 0);
    EXPECT_EQ(rows("SELECT count(*) FROM CTestChild WHERE Label_h_STRING IN ('single', 'replacement')"), "1");
    EXPECT_EQ(rows("SELECT group_concat(Value_h_STRING) FROM CTestLeaf"), "l4");
}

TEST_F(SaveTest, StoredChildPlacedUnderAnotherParentIsRelinked)
{
    HSharedPtr first = makeParent("first");
    HSharedPtr second = makeParent("second");
    ASSERT_GT(first->insert(-1, QString()), 0);
    ASSERT_GT(second->insert(-1, QString()), 0);
    bool ok = false;
    const HSharedPtr moved = first->getHIntentListAt("Children", 0, ok);
    const int movedId = idOf(moved);
    // The child already has a row, so saving it under second keeps its id and changes its owner
    // columns rather than adding a copy.
    second->setHIntent("Child", moved, false);
    ASSERT_GT(second->sync(true), 0);
    const HSharedPtr held = second->getHIntent("Child", ok);
    EXPECT_EQ(idOf(held), movedId);
    EXPECT_EQ(held->getInt("attachable_id", ok), idOf(second));
    EXPECT_EQ(rows(QString("SELECT attachable_id_h_LONGLONG FROM CTestChild WHERE h_id_h_LONGLONG=%1").arg(movedId)),
              QString::number(idOf(second)));
    // Both link rows exist afterwards: with parent ids 1 and 2 the text is 1:Children,2:Child. The
    // attachable columns have room for one owner and hold the latest.
    EXPECT_EQ(rows(QString("SELECT group_concat(parent_id || ':' || child_name) FROM (SELECT * FROM "
                           "CTestParent_polymorphic WHERE child_id=%1 ORDER BY parent_id)").arg(movedId)),
              QString("%1:Children,%2:Child").arg(idOf(first)).arg(idOf(second)));
}

TEST_F(SaveTest, ReloadFailsOnALinkedClassThatIsNotRegistered)
{
    const int id = makeParent("p")->insert(-1, QString());
    // Loading has to create an object for each link row, and CUnknown cannot be created, so the
    // whole load fails. An unknown class name in the Child column, by contrast, is ignored.
    rows(QString("INSERT INTO CTestParent_polymorphic (parent_id, child_id, child_type, child_name) VALUES "
                 "(%1, 99, 'CUnknown', 'Children')").arg(id));
    HSharedPtr object(new CTestParent);
    object->setInt("h_id", id);
    EXPECT_EQ(object->sync(false), 0);
}

TEST_F(SaveTest, RemoveDeletesTheTreeAndResetsItsIds)
{
    HSharedPtr parent = makeParent("p");
    ASSERT_GT(parent->insert(-1, QString()), 0);
    bool ok = false;
    const HIntentList children = parent->getHIntentList("Children", ok);
    // A child linked only by a row, no longer held by the object, goes too.
    parent->setHIntentList("Children", {children.at(1), children.at(2)}, false);

    // The ids must return to -1, or the insert at the end would write back to deleted rows. That
    // insert has to give an id above 1, so the id of a deleted row is not handed out again.
    EXPECT_TRUE(parent->remove());
    EXPECT_EQ(idOf(parent), -1);
    EXPECT_EQ(idOf(parent->getHIntent("Child", ok)), -1);
    for (const HSharedPtr &child : parent->getHIntentList("Children", ok))
        EXPECT_EQ(idOf(child), -1);
    EXPECT_EQ(rows("SELECT (SELECT count(*) FROM CTestParent) + (SELECT count(*) FROM CTestChild) + "
                   "(SELECT count(*) FROM CTestLeaf) + (SELECT count(*) FROM CTestParent_polymorphic) + "
                   "(SELECT count(*) FROM CTestChild_polymorphic)"),
              "0");

    // Removed objects can be inserted again as new rows.
    EXPECT_GT(parent->insert(-1, QString()), 1);
}

TEST_F(SaveTest, RemovalBySelection)
{
    EXPECT_FALSE(CHIntent::removeAll("CTestParent"));
    EXPECT_FALSE(CHIntent::removeAll("CUnknown"));
    makeParent("a")->insert(-1, QString());
    makeParent("b")->insert(-1, QString());
    makeParent("O'Brien")->insert(-1, QString());

    EXPECT_FALSE(CHIntent::removeByAttribute("CTestParent", "Missing", "a"));
    EXPECT_TRUE(CHIntent::removeByAttribute("CTestParent", "Name", "O'Brien"));
    // Names and values pair up by position and must all match: parent b also has Flag FALSE but
    // keeps its row because its Name differs.
    EXPECT_TRUE(CHIntent::removeByAttributes("CTestParent", {"Name", "Flag"}, {"a", "FALSE"}));
    EXPECT_EQ(rows("SELECT group_concat(Name_h_STRING) FROM CTestParent"), "b");
    // Four children and three leaves are exactly the tree of b, so a and O'Brien took theirs
    // along.
    EXPECT_EQ(rows("SELECT count(*) FROM CTestChild"), "4");
    EXPECT_EQ(rows("SELECT count(*) FROM CTestLeaf"), "3");

    // A stored child removed on its own also leaves its parent's link table.
    bool ok = false;
    HSharedPtr child = CHIntent::findFirstByAttribute("CTestChild", ok, "Label", "c1");
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->remove());
    EXPECT_EQ(rows("SELECT count(*) FROM CTestParent_polymorphic"), "3");
    // So does one removed by selection, which carries its attachment columns.
    EXPECT_TRUE(CHIntent::removeByAttribute("CTestChild", "Label", "c2"));
    EXPECT_EQ(rows("SELECT count(*) FROM CTestParent_polymorphic"), "2");
    EXPECT_EQ(rows("SELECT count(*) FROM CTestChild WHERE Label_h_STRING='c2'"), "0");

    EXPECT_TRUE(CHIntent::removeAll("CTestParent"));
    EXPECT_EQ(rows("SELECT (SELECT count(*) FROM CTestParent) + (SELECT count(*) FROM CTestChild) + "
                   "(SELECT count(*) FROM CTestLeaf) + (SELECT count(*) FROM CTestParent_polymorphic)"),
              "0");
}

TEST(HIntentMembers, CopyPathAndListElements)
{
    HSharedPtr source(new CTestParent);
    source->setInt("h_id", 9);
    source->setLongLong("Count", (1LL << 32) + 1);
    source->setString("value__attr", "skipped");
    source->setString("Name", "copied");
    source->setHIntent("Child", makeChild("inner", {"deep"}), true);
    HSharedPtr target(new CTestParent);
    EXPECT_TRUE(CHIntent::copyMembers(source, target, {"Tags"}));
    bool ok = false;
    EXPECT_EQ(target->getLongLong("Count", ok), 1);
    EXPECT_EQ(target->getString("Name", ok), "copied");
    EXPECT_EQ(idOf(target), -1);
    EXPECT_FALSE(target->hasMember("value__attr"));
    EXPECT_FALSE(CHIntent::copyMembers(source, HSharedPtr(), {}));
    // This object has bookkeeping members only, which are not copied, so there is nothing to
    // transfer and the result is false.
    HSharedPtr bookkeepingOnly(new CHIntent("CTestLeaf"));
    bookkeepingOnly->enableActiveRecord();
    EXPECT_FALSE(bookkeepingOnly->copyMembersTo(target, {}));

    // Each path element names a child object of the one before. A missing name, an empty path or a
    // last element that is a list, such as Leaves, gives a null pointer.
    HSharedPtr grandchild = getHIntentByPath(source, {"Child"});
    ASSERT_TRUE(grandchild);
    EXPECT_EQ(grandchild, source->getHIntent("Child", ok));
    EXPECT_FALSE(getHIntentByPath(source, {"Missing", "Child"}));
    EXPECT_FALSE(getHIntentByPath(source, {}));
    EXPECT_FALSE(getHIntentByPath(source, {"Child", "Leaves"}));

    // Valid indexes for three elements are 0 to 2, so 3 and -1 are refused and the list stays
    // unchanged.
    source->setIntList("Numbers", {1, 2, 3});
    EXPECT_FALSE(source->removeListElementAt("Numbers", 3));
    EXPECT_FALSE(source->removeListElementAt("Numbers", -1));
    EXPECT_TRUE(source->removeListElementAt("Numbers", 2));
    EXPECT_EQ(source->getIntList("Numbers", ok), IntList({1, 2}));
    EXPECT_FALSE(source->removeListElementAt("Name", 0));
    source->setHIntentList("Children", {makeChild("a"), makeChild("b")}, true);
    // Remembers the second child: once index 0 is removed, the same object, not a copy, has to be
    // found at index 0.
    const HSharedPtr kept = source->getHIntentListAt("Children", 1, ok);
    EXPECT_TRUE(source->removeListElementAt("Children", 0));
    EXPECT_EQ(source->getHIntentListAt("Children", 0, ok), kept);

    source->setInt("h_id", 5);
    source->getHIntent("Child", ok)->setInt("h_id", 6);
    source->resetActiveRecordMembersRecursively();
    EXPECT_EQ(idOf(source), -1);
    EXPECT_EQ(idOf(source->getHIntent("Child", ok)), -1);
}
