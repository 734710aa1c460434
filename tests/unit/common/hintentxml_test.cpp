/*
 * Checks the conversion between CHIntent objects and XML. The writer has two forms, chosen by its
 * second argument: true uses names as elements and attributes, false writes typed Member elements.
 * There are three readers: the attribute form turns texts into strings, the typed form restores
 * the types, and the plain form converts texts to the types a registered class declares. Most
 * tests run a table of documents and compare describe(), which prints an object as a one-line
 * tree, or "null" for a refused document. Others check limits on nesting, file size and running
 * time.
 */
#include "hintentdescription.h"
#include "hintentxml.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <functional>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

// A class with one member for each kind of conversion the plain reader is tested on. The values
// set in the constructor serve twice: they fix the type a text is converted to, and they show up
// in the result when a text cannot be converted.
class CPlainSample : public CHIntentInheritor
{
public:
    CPlainSample()
    {
        setClassName("CPlainSample");
        setInt("Count", 4);
        setDouble("Ratio", 0.5);
        setBool("Flag", false);
        // The list is empty, but setting it still declares Ids as a list of integers.
        setIntList("Ids", {});
        setCString("Name", "n");
    }
    CPlainSample(const CPlainSample &other) : CHIntentInheritor(other) {}
    // clone carries over the current values, create starts again from the defaults of the
    // constructor.
    CHIntent *clone() const override { return new CPlainSample(*this); }
    CHIntent *create() const override { return new CPlainSample; }
};

// The comma expression runs registerClass while the program's static objects are set up, before
// any test starts; the value true exists just to have something to initialise.
const bool s_registered = (CHIntent::registerClass("CPlainSample", HSharedPtr(new CPlainSample)), true);

QString nested(int depth)
{
    // nested(2) gives "<e><e>x</e></e>".
    return QString("<e>").repeated(depth) + "x" + QString("</e>").repeated(depth);
}

} // namespace

TEST(XmlWriter, FormsOfAnEmptyObjectAndEscaping)
{
    HSharedPtr object(new CHIntent("Report"));
    EXPECT_EQ(getXMLFromHIntent(object, true), "\n<Report/>");
    // Here the class name is an attribute value; in the other form it is the element name itself.
    EXPECT_EQ(getXMLFromHIntent(object, false), "\n<CHIntent CType=\"Report\"/>");

    // The suffix __attr makes a member an attribute and is dropped on writing, so version__attr
    // comes out as version. h_id does not appear in the output at all.
    object->setString("version__attr", "1 & \"2\"");
    object->setString("h_id", "skipped");
    object->setString("text", "a<b");
    EXPECT_EQ(getXMLFromHIntent(object, true),
              "\n<Report version=\"1 &amp; &quot;2&quot;\">\n  <text>a&lt;b</text>\n</Report>");
}

TEST(XmlAttributeForm, DocumentsToObjects)
{
    struct Case { const char *xml; const char *tree; };
    // In the trees S is a string, SL a string list and HL an object list. An element with
    // attributes or children becomes an object, one with text alone a string. Repeated elements
    // become a list whose kind the first one settles: after a text, an object adds an empty item,
    // giving SL[1,], and after an object a text is dropped. A top element without members has no
    // object of its own, so its text lands in one called anonymous. Damage after the closing top
    // tag is ignored, while damage inside it refuses the document.
    const Case cases[] = {
        {"", "null"},
        {"<a x=\"1\"><b>t</b> <c/></a>", "a{a__value:S' ' b:S't' c:S'' x__attr:S'1'}"},
        {"<a x=\"1\">hello</a>", "a{a__value:S'hello' x__attr:S'1'}"},
        {"<a x=\"1\"/>", "a{x__attr:S'1'}"},
        {"<r><i>1</i><i>2</i><i>3</i></r>", "r{i:SL[1,2,3]}"},
        {"<r><i><v>1</v></i><i><v>2</v></i><i k=\"3\"/></r>", "r{i:HL[i{v:S'1'},i{v:S'2'},i{k__attr:S'3'}]}"},
        // An attribute name the writer could not write back is not read (the stream reader lets it pass).
        {"<r><i><v>1</v></i><i \xf5\xb7=\"x\" k=\"3\"/></r>", "r{i:HL[i{v:S'1'},i{k__attr:S'3'}]}"},
        {"<a \xc2\xb7x=\"1\">t</a>", "anonymous{a:S't'}"},
        // So is an element's, with what it holds.
        {"<r><i>1</i><x\xdb\x9e><v>2</v></x\xdb\x9e></r>", "r{i:S'1'}"},
        {"<r><x\xdb\x9e>2</x\xdb\x9e></r>", "anonymous{r:S''}"},
        {"<x\xdb\x9e><v>2</v></x\xdb\x9e>", "null"},
        {"<r><x\xdb\x9e><v>2</r>", "null"},
        {"<r><i>1</i><i><v>2</v></i></r>", "r{i:SL[1,]}"},
        {"<r><i><v>2</v></i><i>1</i></r>", "r{i:HL[i{v:S'2'}]}"},
        {"<r>just text</r>", "anonymous{r:S'just text'}"},
        {"<r/>", "anonymous{r:S''}"},
        {"<a><a>inner</a><b>x</b></a>", "a{a:S'inner' b:S'x'}"},
        {"<?xml version=\"1.0\"?>\n<!-- note -->\n<r><i><![CDATA[<x>]]></i></r>", "r{i:S'<x>'}"},
        {"<r><i>1</i></r><junk", "r{i:S'1'}"},
        {"<r><i>1</i>", "null"},
        {"<r><i>1</r>", "null"},
        {"no xml", "null"},
        {"<r><i>&undefined;</i></r>", "null"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(describe(getHIntentFromXML(c.xml)), QString(c.tree)) << c.xml;

    // The innermost of the 250 elements holds text alone and is read as a string member, which
    // leaves 249 objects.
    EXPECT_EQ(describe(getHIntentFromXML("<r>" + nested(250) + "</r>")).count("e{"), 249);
    // Far too deep a document must come back as null instead of using up the stack.
    EXPECT_EQ(getHIntentFromXML(nested(100000)), HSharedPtr());
}

TEST(XmlAttributeForm, WrittenObjectsReadBackAsStrings)
{
    HSharedPtr report(new CHIntent("Report"));
    report->setInt("count", -3);
    report->setDouble("ratio", 0.1);
    report->setBool("done", true);
    // "]]>" inside a text would end a CDATA section early, so it has to survive the trip.
    report->setStringList("lines", {"a]]>b", "c"});
    report->setIntList("codes", {7, 8});
    report->setInt("h_id", 5);
    HSharedPtr node(new CHIntent("Node"));
    node->setString("name__attr", "alpha");
    // Under the list named node the objects are written as node elements, and a member called like
    // its element plus __value is that element's own text. On reading, the class name becomes node
    // as well, because the element name is all that is left of it.
    node->setString("node__value", "up");
    report->setHIntentList("node", {node, node}, false);

    const QString xml = getXMLFromHIntent(report, true);
    const HSharedPtr back = getHIntentFromXML(xml);
    EXPECT_EQ(describe(back), "Report{codes:SL[7,8] count:S'-3' done:S'true' lines:SL[a]]>b,c] "
                              "node:HL[node{name__attr:S'alpha' node__value:S'up'},"
                              "node{name__attr:S'alpha' node__value:S'up'}] ratio:S'0.1'}");

    // Every shorter text is a document cut off inside the top element.
    for (int cut = 0; cut < xml.size(); ++cut)
        ASSERT_EQ(getHIntentFromXML(xml.left(cut)), HSharedPtr()) << cut;
}

TEST(XmlTypedForm, RoundTripKeepsTypes)
{
    HSharedPtr object(new CHIntent("CRecord"));
    // Too large for 32 bits, so a narrower integer on the way would change it.
    object->setLongLong("big", 6000000000LL);
    object->setBool("flag", true);
    // This sum is not the double nearest to 0.3; it needs 17 significant digits to come back
    // unchanged.
    object->setDouble("ratio", 0.1 + 0.2);
    object->setString("text", "x]]>y <z>");
    // The empty string must return as an item, and the empty list below as a list with no items.
    object->setStringList("tags", {"a", ""});
    object->setIntList("ids", {1, -2});
    object->setDoubleList("factors", {0.5, 1e-7});
    object->setBoolList("bits", {true, false});
    object->setStringList("none", {});
    object->enableActiveRecord();
    HSharedPtr child(new CHIntent("CChild"));
    child->setInt("n", 1);
    object->setHIntent("child", child, false);
    object->setHIntentList("children", {child, child}, false);

    const HSharedPtr back = getHIntentFromTypedXML(getXMLFromHIntent(object, false));
    EXPECT_EQ(describe(back), describe(object));
    // Two null objects would also describe alike, so this makes sure that an object was really
    // read.
    EXPECT_EQ(describe(back).left(8), "CRecord{");
}

TEST(XmlTypedForm, ValueTextsAndErrors)
{
    // Builds a document with a single member. Passing the three texts to one arg call replaces the
    // markers in one go, so a percent sign in the content is left alone.
    const auto member = [](const char *name, const char *type, const char *content) {
        return QString("<CHIntent CType=\"C\"><Member Name=\"%1\" Type=\"%2\">%3</Member></CHIntent>")
            .arg(name, type, content);
    };
    struct Case { QString xml; const char *tree; };
    // A Bool is true for the word true in any case and for a number other than 0, hence "2" is
    // true and "yes" is false. A number that cannot be read drops its member, or in a list just
    // that item. Broken structure refuses the whole document: a child element inside a number, a
    // missing CType, or a cut after 40 characters, which falls within the attribute name Type.
    const Case cases[] = {
        {member("b", "Bool", "True"), "C{b:Btrue}"},
        {member("b", "Bool", "1"), "C{b:Btrue}"},
        {member("b", "Bool", "0"), "C{b:Bfalse}"},
        {member("b", "Bool", "yes"), "C{b:Bfalse}"},
        {member("n", "LongLong", "12a"), "C{}"},
        {member("d", "Double", "x"), "C{}"},
        {member("u", "Unknown", "x"), "C{}"},
        {member("l", "BoolList", "<bool>true</bool><bool>2</bool><bool>no</bool>"), "C{l:BL[true,true,false]}"},
        {member("l", "IntList", "<qlonglong>4</qlonglong><qlonglong>z</qlonglong>"), "C{l:IL[4]}"},
        {member("l", "HIntentList", ""), "C{l:HL[]}"},
        {member("c", "CHIntent", ""), "C{}"},
        {member("n", "LongLong", "<x/>"), "null"},
        {member("n", "LongLong", "1").left(40), "null"},
        {"<CHIntent><Member Name=\"n\" Type=\"LongLong\">1</Member></CHIntent>", "null"},
        {"<CHIntent CType=\"NULL\"/>", "null"},
        {"<Other CType=\"C\"/>", "null"},
        {"  \n ", "null"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(describe(getHIntentFromTypedXML(c.xml)), QString(c.tree)) << c.xml.toStdString();
}

TEST(XmlPlainForm, TextsFillDeclaredMembers)
{
    struct Case { const char *xml; const char *tree; };
    // Count takes 7 as an integer, Ratio keeps 0.5 because x is no number, and Ids takes 3 and
    // drops z. Name already holds n, so m joins it in a list instead of replacing it. New is not
    // declared and becomes a string. Attributes do not appear in the result of this form.
    const Case cases[] = {
        {"<CPlainSample><Count>7</Count><Ratio>x</Ratio><Flag>1</Flag><Ids>3</Ids><Ids>z</Ids>"
         "<Name>m</Name><New>v</New></CPlainSample>",
         "CPlainSample{Count:L7 Flag:Btrue Ids:IL[3] Name:SL[n,m] New:S'v' Ratio:D0.5}"},
        {"<a x=\"1\"><b>1</b><a>2</a><c>3</c></a>", "a{a:S'2' b:S'1'}"},
        {"<r>t</r>", "anonymous{r:S't'}"},
        {"<r><i>1</i>", "null"},
        {"", "null"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(describe(getHIntentFromPlainXML(c.xml)), QString(c.tree)) << c.xml;
}

TEST(XmlFile, ReadsAttributeFormFiles)
{
    EXPECT_EQ(getHIntentFromXMLFile(""), HSharedPtr());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_EQ(getHIntentFromXMLFile(dir.filePath("missing.xml")), HSharedPtr());
    QFile file(dir.filePath("report.xml"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // XML turns each \r\n into \n. The element has an attribute, so the breaks around i are kept
    // as its text, one before and one after, which gives "\n\n".
    file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<r s=\"\xc3\xa9\">\r\n<i>1</i>\r\n</r>\r\n");
    // Closing writes out what QFile still buffers; the reader opens the file separately.
    file.close();
    EXPECT_EQ(describe(getHIntentFromXMLFile(file.fileName())),
              QString::fromUtf8("r{i:S'1' r__value:S'\n\n' s__attr:S'\xc3\xa9'}"));
}

TEST(XmlFile, OnlyRegularFilesWithinTheLimitAreRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath("fifo.xml");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QFile file(dir.filePath("r.xml"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<r><i>1</i></r>");
    file.close();
    // A FIFO without a writer would block a plain open for good.
    EXPECT_EQ(getHIntentFromXMLFile(fifo), HSharedPtr());
    EXPECT_EQ(getHIntentFromXMLFile(dir.path()), HSharedPtr());
    // The text is 15 bytes long, and the limit is inclusive: 14 refuses the file and 15 accepts
    // it.
    EXPECT_EQ(getHIntentFromXMLFile(file.fileName(), 14), HSharedPtr());
    EXPECT_EQ(describe(getHIntentFromXMLFile(file.fileName(), 15)), "r{i:S'1'}");
}

TEST(XmlAttributeForm, ManySiblingsReadInLinearTime)
{
    struct Case { const char *what; QString sibling; const char *type; };
    const Case cases[] = {
        {"texts", "<i>t</i>", "SL"},
        {"objects", "<i k=\"v\"/>", "HL"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QElapsedTimer timer;
        timer.start();
        const HSharedPtr read = getHIntentFromXML("<r>" + c.sibling.repeated(100000) + "</r>");
        ASSERT_TRUE(read);
        bool ok = false;
        // A getter of the wrong kind could not return the items, so the count also proves the kind
        // of list.
        const int count = QString(c.type) == "SL" ? read->getStringList("i", ok).size()
                                                  : read->getHIntentList("i", ok).size();
        EXPECT_EQ(count, 100000);
        // Copying the list per sibling takes minutes; reading it once takes well under a second.
        EXPECT_LT(timer.elapsed(), 10000);
    }
}

TEST(XmlWriter, NeverWritesWhatTheReadersRefuse)
{
    struct Case { const char *what; std::function<void(CHIntent &)> fill; const char *attributeTree; };
    // A name that XML does not allow is left out together with its value, while keep must come
    // through in each case. In the second case two members claim one attribute, and a single
    // a__attr comes back; with an attribute present, the line breaks and indent around keep are
    // read as Report__value. A control character is removed from the text and the rest stays, so
    // the item reads ab.
    const Case cases[] = {
        {"attribute suffix only", [](CHIntent &o) { o.setString("__attr", "x"); }, "Report{keep:S'k'}"},
        {"attribute named twice", [](CHIntent &o) { o.setString("a__attr", "1"); o.setString("a__attr__attr", "1"); },
         "Report{Report__value:S'\n  \n' a__attr:S'1' keep:S'k'}"},
        {"blank in a name", [](CHIntent &o) { o.setString("a b", "x"); o.setString("c d__attr", "y"); },
         "Report{keep:S'k'}"},
        {"digit first", [](CHIntent &o) { o.setInt("1st", 1); }, "Report{keep:S'k'}"},
        {"undeclared prefix", [](CHIntent &o) { o.setString("p:q", "x"); }, "Report{keep:S'k'}"},
        {"control character in a list item", [](CHIntent &o) { o.setStringList("l", {QString("a") + QChar(1) + "b"}); },
         "Report{keep:S'k' l:S'ab'}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HSharedPtr object(new CHIntent("Report"));
        object->setString("keep", "k");
        c.fill(*object);
        EXPECT_EQ(describe(getHIntentFromXML(getXMLFromHIntent(object, true))), QString(c.attributeTree));
        // Typed output need only be readable here.
        EXPECT_TRUE(getHIntentFromTypedXML(getXMLFromHIntent(object, false)));
    }
    // A class name that cannot be an element name leaves nothing to write, so the result is empty.
    HSharedPtr unnamed(new CHIntent("not a name"));
    EXPECT_EQ(getXMLFromHIntent(unnamed, true), "");
}

TEST(XmlForms, NestingLimitIsTheSameInBothForms)
{
    // A chain of nested objects, through a member or a list, with a text at the bottom.
    const auto chain = [](int levels, bool throughList) {
        HSharedPtr object(new CHIntent("c"));
        // The text makes the innermost element an object on reading; without it there would be
        // nothing but a string.
        object->setString("leaf", "x");
        for (int level = 0; level < levels; ++level) {
            HSharedPtr parent(new CHIntent("c"));
            if (throughList)
                parent->setHIntentList("c", {object}, false);
            else
                parent->setHIntent("c", object, false);
            // Each round wraps what was built so far, so n levels make n + 1 objects.
            object = parent;
        }
        return object;
    };
    struct Case { int levels; bool throughList; bool accepted; };
    // 255 levels, which are 256 objects counting the innermost, pass and one more is refused,
    // whether the nesting runs through members or lists.
    const Case cases[] = {{100, true, true}, {255, true, true}, {256, true, false},
                          {255, false, true}, {256, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.levels << (c.throughList ? " through lists" : " through members"));
        const HSharedPtr object = chain(c.levels, c.throughList);
        EXPECT_EQ(bool(getHIntentFromXML(getXMLFromHIntent(object, true))), c.accepted);
        EXPECT_EQ(bool(getHIntentFromTypedXML(getXMLFromHIntent(object, false))), c.accepted);
    }
}
