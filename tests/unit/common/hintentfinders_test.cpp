/*
 * Tests how finders turn member names and conditions into SQL and how the rows they find become
 * objects again. The first tests compare statement texts without storing anything. The FinderTest
 * cases save parents with one child each through store() and then read them back by attribute, by
 * condition, in pages or joined across classes. Throughout, ok separates a query that ran and
 * found nothing from one that could not be built or run, and a malformed condition throws instead.
 */
#include "parserexception.h"
#include "sqlitecli.h"
#include "testrecords.h"

namespace {

class FinderTest : public PersistenceTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first, then the tables are created, so store() has tables to
        // insert into.
        PersistenceTest::SetUp();
        CHIntent::createTables();
    }

    // Stores a parent with one child in its list; returns its id.
    int store(const QString &name, qlonglong count, const QString &childLabel = "child")
    {
        HSharedPtr parent(new CTestParent);
        parent->setString("Name", name);
        parent->setLongLong("Count", count);
        parent->setStringList("Tags", {"t1", "t2"});
        HSharedPtr child(new CTestChild);
        child->setString("Label", childLabel);
        // The child is copied into the parent's list, so one insert() on the parent stores both;
        // the finder tests read the child back with its parent.
        parent->appendToHIntentList("Children", child, true);
        return parent->insert(-1, QString());
    }
};

// Joins the Name values in result order, so one comparison covers the content, the number and the
// order of the rows.
QString names(const HIntentList &objects)
{
    QStringList texts;
    bool ok = false;
    for (const HSharedPtr &object : objects)
        texts.append(object->getString("Name", ok));
    return texts.join(',');
}

} // namespace

TEST(FinderStatements, TextsAsBuilt)
{
    CTestParent parent;
    struct Case { QString built; const char *expected; };
    // An empty expected text means that no statement is built. In conditions, braces enclose a
    // literal, %20 inside them stands for a space, and a bare word has to be a member. A quote in
    // a value is doubled, and an offset of 0 is left out of LIMIT. With several attributes, an
    // empty value or an unknown member is skipped, but lists of unequal length yield nothing.
    const Case cases[] = {
        {parent.getSelectByAttributeQuery("Name", "O'Brien", 0, 1, "h_id", true, false),
         "SELECT h_id_h_LONGLONG FROM CTestParent WHERE Name_h_STRING='O''Brien' ORDER BY h_id_h_LONGLONG ASC LIMIT 1 "},
        {parent.getSelectByAttributeQuery("Count", "3", 5, 10, "Ratio", false, true),
         "SELECT h_id_h_LONGLONG,attachable_type_h_STRING,attachable_id_h_LONGLONG FROM CTestParent WHERE "
         "Count_h_LONGLONG='3' ORDER BY Ratio_h_DOUBLE DESC LIMIT 5 , 10"},
        {parent.getSelectByAttributeQuery("Missing", "x", 0, 1, "h_id", true, false), ""},
        {parent.getSelectByAttributesQuery({"Name", "Count"}, {"a", "3"}, 0, 2, "", true, false),
         "SELECT h_id_h_LONGLONG FROM CTestParent WHERE  Name_h_STRING='a'  AND  Count_h_LONGLONG='3'  ORDER BY "
         "h_id_h_LONGLONG ASC LIMIT 2 "},
        {parent.getSelectByAttributesQuery({"Name", "Flag", "Missing"}, {"auto", "", "x"}, 0, 1, "h_id", true, true),
         "SELECT h_id_h_LONGLONG,attachable_type_h_STRING,attachable_id_h_LONGLONG FROM CTestParent WHERE  "
         "Name_h_STRING='auto'  ORDER BY h_id_h_LONGLONG ASC LIMIT 1 "},
        {parent.getSelectByAttributesQuery({"Name", "Flag"}, {"a", "b", "c"}, 0, 1, "h_id", true, false), ""},
        {parent.getSelectByConditionQuery("Name = {auto stage}", 0, 1, "h_id", true),
         "SELECT h_id_h_LONGLONG FROM CTestParent WHERE Name_h_STRING = 'auto stage' ORDER BY h_id_h_LONGLONG ASC "
         "LIMIT 1 "},
        {parent.getSelectByConditionQuery("(Name = {a%20b'c} OR Count >= {5}) AND Ratio < Count", 0, 1, "h_id", true),
         "SELECT h_id_h_LONGLONG FROM CTestParent WHERE  ( Name_h_STRING = 'a b''c' OR Count_h_LONGLONG >= '5' )  "
         "AND Ratio_h_DOUBLE < Count_h_LONGLONG ORDER BY h_id_h_LONGLONG ASC LIMIT 1 "},
        {parent.getSelectByConditionQuery("Missing = {x}", 0, 1, "h_id", true), ""},
        {parent.getSelectByConditionQuery("Name = Missing", 0, 1, "h_id", true), ""},
        {parent.getSelectByConditionQuery("", 0, 1, "h_id", true), ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.built, QString(c.expected));

    // An empty or unknown order member falls back to h_id and keeps the requested direction. The
    // argument is passed by reference and corrected too, which is why it is copied into a
    // variable.
    for (const char *member : {"", "Missing"}) {
        QString order = member;
        EXPECT_EQ(parent.getOrderByClause(order, false), " ORDER BY h_id_h_LONGLONG DESC");
        EXPECT_EQ(order, "h_id");
    }
    // The closing brace has to be followed by a space before AND; without it the parser throws
    // instead of returning an empty statement.
    EXPECT_THROW(parent.getSelectByConditionQuery("a={x}AND b={y}", 0, 1, "h_id", true), CParserException);
}

TEST(FinderStatements, QualifiedColumnNames)
{
    struct Case { const char *qualified; const char *column; const char *printed; };
    // Spaces around the dot are dropped, and a failed lookup gives an empty name. The third column
    // is the exact message on standard output, which stays empty for a name with two dots.
    const Case cases[] = {
        {"CTestParent.Name", "CTestParent.Name_h_STRING", ""},
        {" CTestParent . * ", "CTestParent.*", ""},
        {"CTestParent.Name.x", "", ""},
        {"CNope.Name", "", "Class CNope not registered or doesn't exist\n"},
        {"CTestPlain.Note", "", "Class CTestPlain is not an active record enabled class\n"},
        {"CTestParent.Nope", "", "Variable Nope not found in class CTestParent\n"},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(CHIntent::getQualifiedColumnName(c.qualified), QString(c.column)) << c.qualified;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.qualified;
    }
}

TEST_F(FinderTest, FindFirstTakesTheLowestIdAndReportsWhetherItRan)
{
    // Two rows share the name "same", so the result has to be the one with the lower id,
    // recognisable by its Count of 1.
    const int first = store("same", 1);
    store("same", 2);
    store("O'Brien", 3);
    bool ok = false;
    HSharedPtr found = CHIntent::findFirstByAttribute("CTestParent", ok, "Name", "same");
    ASSERT_TRUE(found);
    EXPECT_TRUE(ok);
    EXPECT_EQ(found->getInt("h_id", ok), first);
    EXPECT_EQ(found->getLongLong("Count", ok), 1);
    EXPECT_EQ(found->getHIntentListAt("Children", 0, ok)->getString("Label", ok), "child");

    EXPECT_EQ(CHIntent::findFirstByAttribute("CTestParent", ok, "Name", "O'Brien")->getLongLong("Count", ok), 3);
    // The quotes in the value are doubled, so the whole text is compared as one literal and
    // matches no row. The query itself ran, hence ok is true.
    EXPECT_FALSE(CHIntent::findFirstByAttribute("CTestParent", ok, "Name", "x' OR '1'='1"));
    EXPECT_TRUE(ok);
    EXPECT_FALSE(CHIntent::findFirstByAttribute("CTestParent", ok, "Name", "none"));
    EXPECT_TRUE(ok);
    struct Bad { const char *className; const char *member; const char *value; };
    for (const Bad &bad : {Bad{"CTestParent", "Name", ""}, Bad{"CTestParent", "Missing", "x"},
                           Bad{"CTestParent", "", "x"}, Bad{"CNope", "Name", "x"}}) {
        // Setting ok to true beforehand makes sure that the false seen afterwards was written by
        // this call.
        ok = true;
        EXPECT_FALSE(CHIntent::findFirstByAttribute(bad.className, ok, bad.member, bad.value));
        EXPECT_FALSE(ok) << bad.className << "." << bad.member << "=" << bad.value;
    }

    EXPECT_EQ(CHIntent::findFirstByAttributes("CTestParent", ok, {"Name", "Count"}, {"same", "2"})
                  ->getLongLong("Count", ok),
              2);
    EXPECT_EQ(CHIntent::findFirstByCondition("CTestParent", ok, "Count > {1} AND Name = {same}")
                  ->getLongLong("Count", ok),
              2);
    EXPECT_TRUE(ok);
    // An unknown member in a well-formed condition clears ok, while the invalid operator in the
    // next condition raises an exception.
    EXPECT_FALSE(CHIntent::findFirstByCondition("CTestParent", ok, "Missing = {1}"));
    EXPECT_FALSE(ok);
    EXPECT_THROW(CHIntent::findFirstByCondition("CTestParent", ok, "Name => {x}"), CParserException);
    EXPECT_EQ(CHIntent::findFirst("CTestParent", ok)->getInt("h_id", ok), first);
    EXPECT_FALSE(CHIntent::findFirst("CNope", ok));
    EXPECT_FALSE(ok);

    EXPECT_TRUE(CHIntent::existsByAttribute("CTestParent", ok, "Name", "O'Brien"));
    EXPECT_TRUE(ok);
    EXPECT_FALSE(CHIntent::existsByAttributes("CTestParent", ok, {"Name", "Count"}, {"same", "3"}));
    EXPECT_TRUE(ok);
    EXPECT_FALSE(CHIntent::existsByAttribute("CTestParent", ok, "Missing", "x"));
    EXPECT_FALSE(ok);
}

TEST_F(FinderTest, FindAllOrdersAndPages)
{
    // Rows 1 to 5 alternate between "odd" and "even", starting with "odd", and "two words" follows
    // with Count 6. The pages below are read from this sequence.
    for (int count = 1; count <= 5; ++count)
        store(count % 2 ? "odd" : "even", count);
    store("two words", 6);
    bool ok = false;
    EXPECT_EQ(names(CHIntent::findAll("CTestParent", ok, 0, 3, "h_id", true)), "odd,even,odd");
    EXPECT_TRUE(ok);
    // In descending order the counts are 6, 5, 4, 3, 2, 1. Skipping four leaves 2 and 1, which are
    // "even" and "odd", although up to ten rows were asked for.
    EXPECT_EQ(names(CHIntent::findAll("CTestParent", ok, 4, 10, "Count", false)), "even,odd");
    EXPECT_EQ(CHIntent::findAllByAttribute("CTestParent", ok, "Name", "odd", 1, 5, "Count", false).size(), 2);
    // A limit of -1 puts no upper bound on the result, and the empty order member falls back to
    // h_id.
    EXPECT_EQ(CHIntent::findAllByAttributes("CTestParent", ok, {"Name"}, {"even"}, 0, -1, "", true).size(), 2);
    EXPECT_EQ(names(CHIntent::findAllByCondition("CTestParent", ok, "Name = {two%20words} OR Count <= {1}", 0, 9,
                                                 "Count", true)),
              "odd,two words");
    EXPECT_TRUE(CHIntent::findAllByAttribute("CTestParent", ok, "Name", "none", 0, 9, "", true).isEmpty());
    EXPECT_TRUE(ok);
    EXPECT_TRUE(CHIntent::findAllByAttribute("CTestParent", ok, "Missing", "x", 0, 9, "", true).isEmpty());
    EXPECT_FALSE(ok);
    // The failing statement reports to standard output, so the text is captured to check the
    // database's own message.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(CHIntent::findAllBySQL("SELECT x FROM nowhere", "CTestParent", ok).isEmpty());
    EXPECT_FALSE(ok);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find(" Error 1 :: no such table: nowhere\n"), std::string::npos) << printed;
}

TEST_F(FinderTest, JoinedRowsCarrySelectedMembersAndLinkedChildren)
{
    store("p1", 1, "first");
    store("p2", 2, "second");
    bool ok = false;
    QString groupBy;
    // The three forms are a plain member, a child list with spaces around the dot, and a member
    // with an alias in parentheses. The list is passed by reference, and the call writes the
    // tidied names back, as the check of fields.at(1) shows.
    QStringList fields{"CTestParent.Name", "CTestParent . Children", "CTestChild.Label (label)"};
    // The first comparison links each child to its parent. Count keeps p2, and the pattern %d fits
    // "second" but not "first", so one row remains.
    HIntentList rows = CHIntent::findJoined(fields, ok, "CTestChild.attachable_id = CTestParent.h_id AND "
                                            "CTestParent.Count >= {2} AND CTestChild.Label LIKE {%d}",
                                            groupBy, false, 0, -1);
    ASSERT_TRUE(ok);
    ASSERT_EQ(rows.size(), 1);
    const HSharedPtr row = rows.first();
    // A joined row is a plain object that belongs to no data class. It has the selected members,
    // with the alias as a name, and the h_id used for linking does not show up in it.
    EXPECT_EQ(row->getClassName(), "CHIntent");
    EXPECT_EQ(row->getString("Name", ok), "p2");
    EXPECT_EQ(row->getString("label", ok), "second");
    EXPECT_FALSE(row->hasMember("h_id"));
    EXPECT_EQ(row->getListSize("Children"), 1);
    EXPECT_EQ(row->getHIntentListAt("Children", 0, ok)->getString("Label", ok), "second");
    EXPECT_EQ(fields.at(1), "CTestParent.Children");

    // Whole classes expand to their members; a class named only by the condition is joined in.
    fields = QStringList{"CTestLeaf.*", "CTestChild.Label"};
    groupBy = "CTestChild.Label";
    rows = CHIntent::findJoined(fields, ok, "", groupBy, true, 0, 5);
    EXPECT_TRUE(ok);
    // The class wildcard is taken out of the list and its member names are added after the other
    // field, so Label moves to the front and the size is one plus the members of CTestLeaf.
    EXPECT_EQ(fields.first(), "CTestChild.Label");
    EXPECT_EQ(fields.size(), 1 + CHIntent::getClassPrototype("CTestLeaf")->getMemberNames().size());
    EXPECT_EQ(groupBy, "CTestChild.Label_h_STRING");
    // No leaf was stored, so the join has no rows. That is a successful query, and ok stays true.
    EXPECT_TRUE(rows.isEmpty());

    fields = QStringList{"CTestChild.Label"};
    // The previous call replaced groupBy with a column name, so it has to be emptied before it is
    // used again.
    groupBy.clear();
    rows = CHIntent::findJoined(fields, ok, "CTestParent.Name = {p1} AND CTestChild.attachable_id = CTestParent.h_id AND "
                                "CTestChild.Label LIKE {f%}",
                                groupBy, false, 0, -1);
    EXPECT_TRUE(ok);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first()->getString("Label", ok), "first");

    // A field without a dot names no class, so the call fails and returns no rows.
    fields = QStringList{"CTestParentName"};
    EXPECT_TRUE(CHIntent::findJoined(fields, ok, "", groupBy, false, 0, -1).isEmpty());
    EXPECT_FALSE(ok);
    fields = QStringList{"CTestParent.Nope"};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(CHIntent::findJoined(fields, ok, "", groupBy, false, 0, -1).isEmpty());
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
}

TEST(FinderMembers, ConvertMemberType)
{
    struct Case { QVariant start; int target; bool converted; QVariant result; };
    // Text that is no number converts to 0 and still counts as converted. 2.5 becomes 3, so this
    // conversion rounds, unlike setDouble() on an integer member, which cuts the fraction off.
    // Conversions to or from a list are refused and leave the value as it was.
    const Case cases[] = {
        {QString("12"), QMetaType::LongLong, true, qlonglong(12)},
        {QString("abc"), QMetaType::LongLong, true, qlonglong(0)},
        {qlonglong(3), QMetaType::QString, true, QString("3")},
        {2.5, QMetaType::LongLong, true, qlonglong(3)},
        {qlonglong(0), QMetaType::Bool, true, false},
        {qlonglong(7), QMetaType::LongLong, true, qlonglong(7)},
        {qlonglong(7), QMetaType::QStringList, false, qlonglong(7)},
        {QStringList{"a"}, QMetaType::QString, false, QStringList{"a"}},
    };
    for (const Case &c : cases) {
        CHIntent object;
        // The setter is picked by the start value's type, because the first value set decides the
        // member's type.
        if (c.start.userType() == QMetaType::QString)
            object.setString("m", c.start.toString());
        else if (c.start.userType() == QMetaType::LongLong)
            object.setLongLong("m", c.start.toLongLong());
        else if (c.start.userType() == QMetaType::Double)
            object.setDouble("m", c.start.toDouble());
        else
            object.setStringList("m", c.start.toStringList());
        EXPECT_EQ(object.convertMemberType("m", c.target), c.converted) << c.start.toString().toStdString();
        EXPECT_EQ(*object.findMember("m"), c.result) << c.start.toString().toStdString();
        // QVariant may convert types when it compares, so equal values alone would not prove that
        // the member has the expected type.
        EXPECT_EQ(object.getMemberType("m"), c.result.userType());
    }
    CHIntent object;
    EXPECT_FALSE(object.convertMemberType("missing", QMetaType::QString));
}
