/*
 * Checks the conversion between CHIntent objects and JSON text in both directions. The writer
 * tests fill an object and compare the exact text, while the reader tests parse a text and compare
 * the string that describe() gives, so member types and class names are checked along with the
 * values. A small class registered under the name Sample shows how the reader treats a key that
 * matches a registered class.
 */
#include "hintentdescription.h"
#include "hintentjson.h"

#include <json/json.h>

#include <cmath>
#include <functional>
#include <limits>
#include <gtest/gtest.h>

namespace {

// Supplies defaults that the reader cases can recognise: a Count of 4 or a Ratio of 0.5 in an
// expected tree comes from this constructor and not from the JSON.
class CJsonSample : public CHIntentInheritor
{
public:
    CJsonSample()
    {
        setClassName("CJsonSample");
        setDouble("Ratio", 0.5);
        setInt("Count", 4);
        enableActiveRecord();
    }
    CJsonSample(const CJsonSample &other) : CHIntentInheritor(other) {}
    CHIntent *clone() const override { return new CJsonSample(*this); }
    CHIntent *create() const override { return new CJsonSample; }
};

// The comma expression runs the registration for its side effect and yields true, so it happens
// during static initialization. The class is registered as Sample, not under the CJsonSample set
// in its constructor.
const bool s_registered = (CHIntent::registerClass("Sample", HSharedPtr(new CJsonSample)), true);

HSharedPtr withId(int id)
{
    HSharedPtr child(new CHIntent("Item"));
    child->setInt("Id", id);
    return child;
}

} // namespace

TEST(JsonWriter, OneMemberPerValueType)
{
    struct Case { std::function<void(CHIntent &)> fill; const char *json; };
    // Only the exact string null becomes a bare JSON null; NULL and Null stay quoted. A NaN is
    // also written as null, whole doubles lose the decimal point, and the members added by
    // enableActiveRecord are left out, giving {}.
    const Case cases[] = {
        {[](CHIntent &o) { o.setInt("Count", 5); }, R"({"Count":5})"},
        {[](CHIntent &o) { o.setLongLong("Offset", -5000000000LL); }, R"({"Offset":-5000000000})"},
        {[](CHIntent &o) { o.setBool("Enabled", true); }, R"({"Enabled":true})"},
        {[](CHIntent &o) { o.setDouble("Ratio", 0.25); }, R"({"Ratio":0.25})"},
        {[](CHIntent &o) { o.setDouble("Whole", 2.0); }, R"({"Whole":2})"},
        {[](CHIntent &o) { o.setDouble("Big", 1234567.0); }, R"({"Big":1234567})"},
        {[](CHIntent &o) { o.setDouble("Small", 1e-05); }, R"({"Small":1e-05})"},
        {[](CHIntent &o) { o.setDouble("Large", 5000000123.0); }, R"({"Large":5000000123})"},
        {[](CHIntent &o) { o.setDouble("NaN", std::nan("")); }, R"({"NaN":null})"},
        {[](CHIntent &o) { o.setString("Name", "abc"); }, R"({"Name":"abc"})"},
        {[](CHIntent &o) { o.setString("Name", "null"); }, R"({"Name":null})"},
        {[](CHIntent &o) { o.setString("Name", "NULL"); }, R"({"Name":"NULL"})"},
        {[](CHIntent &o) { o.setString("Name", "Null"); }, R"({"Name":"Null"})"},
        {[](CHIntent &o) { o.setString("Name", ""); }, R"({"Name":""})"},
        {[](CHIntent &o) { o.setStringList("Tags", {}); }, R"({"Tags":[]})"},
        {[](CHIntent &o) { o.setStringList("Tags", {"x", "y\""}); }, R"({"Tags":["x","y\""]})"},
        {[](CHIntent &o) { o.setIntList("Ids", {1, 2}); }, R"({"Ids":[1,2]})"},
        {[](CHIntent &o) { o.setDoubleList("Factors", {0.5, 2}); }, R"({"Factors":[0.5,2]})"},
        {[](CHIntent &o) { o.setBoolList("Flags", {true, false}); }, R"({"Flags":[true,false]})"},
        {[](CHIntent &o) { o.setHIntent("Child", withId(1), false); }, R"({"Child":{"Id":1}})"},
        {[](CHIntent &o) { o.setHIntentList("Items", {withId(1), withId(2)}, false); },
         R"({"Items":[{"Id":1},{"Id":2}]})"},
        {[](CHIntent &o) { o.setHIntentList("Items", {}, false); }, R"({"Items":[]})"},
        {[](CHIntent &o) { o.enableActiveRecord(); }, "{}"},
        {[](CHIntent &o) { o.setString("Text", "\\ \" \n \r \t \b \f \x01 \x1f / \xc3\xa9"); },
         R"({"Text":"\\ \" \n \r \t \b \f \u0001 \u001f / )" "\xc3\xa9" R"("})"},
        {[](CHIntent &o) { o.setInt("a\"b\n", 1); }, R"({"a\"b\n":1})"},
    };
    for (const Case &c : cases) {
        HSharedPtr object(new CHIntent);
        c.fill(*object);
        EXPECT_EQ(getJSONFromHIntent(object), QString::fromUtf8(c.json));
    }

    // A null child and a null list entry write nothing, not even a comma.
    CHIntent holder;
    holder.setInt("h_id", 3);
    // The comma operator stores a valid child first and then looks the member up, which gives a
    // pointer to the stored variant, so the next line can put a null pointer in its place.
    QVariant *child = (holder.setHIntent("Child", withId(1), false), holder.findMember("Child"));
    child->setValue(HSharedPtr());
    EXPECT_EQ(serializeHIntentToJSON(holder), "{}");
    EXPECT_EQ(getJSONFromHIntent(HSharedPtr()), QString());
}

TEST(JsonWriter, WholeObjectReadsBack)
{
    // The class name is not part of the text: this object comes back as anonymous, and its Item
    // child takes the class name Child from its key.
    HSharedPtr object(new CHIntent("Anything"));
    object->setString("Name", "He said \"hi\"");
    object->setInt("Count", 5);
    object->setDouble("Ratio", 0.25);
    object->setBool("Enabled", true);
    object->setStringList("Tags", {"x", "y"});
    object->setHIntent("Child", withId(1), false);
    object->setInt("h_id", 3);
    // The sum is 0.30000000000000004, which needs 17 significant digits; written with fewer it
    // would read back as 0.3.
    object->setDouble("Precise", 0.1 + 0.2);
    // The literal is split after \x02 because the hex escape would otherwise take the following b
    // as another digit.
    object->setString("Controls", QString::fromUtf8("a\x02" "b\x7f\xe2\x80\x8f"));

    const QString json = getJSONFromHIntent(object);
    EXPECT_FALSE(json.contains("h_id"));
    const HSharedPtr back = getHIntentFromJSON(json);
    EXPECT_EQ(describe(back), QString::fromUtf8("anonymous{Child:HChild{Id:L1} Controls:S'a\x02" "b\x7f\xe2\x80\x8f"
                                                  "' Count:L5 Enabled:Btrue Name:S'He said \"hi\"' Precise:D0.30000000000000004 "
                                  "Ratio:D0.25 Tags:SL[x,y]}"));
}

TEST(JsonReader, TextsToObjects)
{
    // A tree of null means that no object came back. An empty root {} gives that too, although an
    // empty object inside an array is kept.
    struct Case { const char *json; const char *tree; };
    // An integer stays L while it fits signed 64 bits; 2.0, 1e3 and 18446744073709551615 become
    // doubles. In a mixed array the last element matters: [{"x":1},"s"] keeps the string, but with
    // {"y":2} behind it the two objects are kept instead. A registered class keeps its member
    // types, so 2.9 for Count gives 2 and "x" leaves the default 4.
    const Case cases[] = {
        {"", "null"},
        {"not json", "null"},
        {"[1]", "null"},
        {"5", "null"},
        {"null", "null"},
        {"{}", "null"},
        {R"({"a":1,)", "null"},
        {"// note\n{\"a\":1 /* inline */}", "anonymous{a:L1}"},
        {R"({"Name":null})", "anonymous{Name:S'null'}"},
        {R"({"a":-7,"b":3000000000,"c":5000000000,"d":1.5,"e":2.0,"f":-3000000000,"g":1e3,"h":2147483647})",
         "anonymous{a:L-7 b:L3000000000 c:L5000000000 d:D1.5 e:D2 f:L-3000000000 g:D1000 h:L2147483647}"},
        {R"({"a":9007199254740993,"b":-9223372036854775808,"c":9223372036854775807,"d":18446744073709551615})",
         "anonymous{a:L9007199254740993 b:L-9223372036854775808 c:L9223372036854775807 d:D18446744073709552000}"},
        {R"({"Flags":[true,false]})", "anonymous{Flags:SL[true,false]}"},
        {R"({"A":[{"x":1},"s",{"y":2}]})", "anonymous{A:HL[A{x:L1},A{y:L2}]}"},
        {R"({"A":[{"x":1},"s"]})", "anonymous{A:SL[s]}"},
        {R"({"A":[]})", "anonymous{A:SL[]}"},
        {R"({"A":[null]})", "anonymous{A:SL[]}"},
        {R"({"A":[null,{}]})", "anonymous{A:HL[A{}]}"},
        {R"({"Schedule":{"State":"Idle"}})", "anonymous{Schedule:HSchedule{State:S'Idle'}}"},
        {R"({"Sample":{"Ratio":2,"Count":"x"}})", "anonymous{Sample:HSample{Count:L4 Ratio:D2 attachable_id:L-1 "
                                                  "attachable_type:S'' created_at:S'' h_id:L-1 update_at:S''}}"},
        {R"({"Sample":{"Count":2.9}})", "anonymous{Sample:HSample{Count:L2 Ratio:D0.5 attachable_id:L-1 "
                                        "attachable_type:S'' created_at:S'' h_id:L-1 update_at:S''}}"},
        {R"({"n":"\u00e9\n\"","m":"x\u0000y"})", "anonymous{m:S'x' n:S'\xc3\xa9\n\"'}"},
        // Values that cannot be taken as text inside an array.
        {R"({"Ids":[1,2]})", "null"},
        {R"({"A":["s",["x"]]})", "null"},
        {R"({"o":{"p":[{"q":[1.5]}]}})", "null"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(describe(getHIntentFromJSON(QString::fromUtf8(c.json))), QString::fromUtf8(c.tree)) << c.json;
}

TEST(JsonReader, IntegersRoundTripWithEveryDigit)
{
    // 4294967296 would become 0 in 32 bits, and 9007199254740993, which is 2^53 + 1, would become
    // 9007199254740992 if it passed through a double.
    for (const qlonglong value : {0LL, -1LL, 4294967296LL, 9007199254740993LL, -9007199254740993LL,
                                  std::numeric_limits<qlonglong>::max(), std::numeric_limits<qlonglong>::min()}) {
        HSharedPtr object(new CHIntent);
        object->setLongLong("n", value);
        const HSharedPtr back = getHIntentFromJSON(getJSONFromHIntent(object));
        ASSERT_TRUE(back) << value;
        bool ok = false;
        EXPECT_EQ(back->getMemberType("n"), QMetaType::LongLong) << value;
        EXPECT_EQ(back->getLongLong("n", ok), value);
    }
}

TEST(JsonReader, ParsedValuesAndNonObjects)
{
    // Already parsed values go in directly here. An array or a null value gives no object, even
    // when a class name is passed.
    Json::Value root(Json::objectValue);
    root["k"] = "v";
    EXPECT_EQ(describe(getHIntentFromJSONValue(root)), "anonymous{k:S'v'}");
    EXPECT_EQ(describe(convertJSONValueToHIntent(root, "Named")), "Named{k:S'v'}");
    EXPECT_EQ(describe(convertJSONValueToHIntent(Json::Value(Json::arrayValue), "Named")), "null");
    EXPECT_EQ(describe(convertJSONValueToHIntent(Json::Value(), "Named")), "null");
}

TEST(JsonReader, MalformedBuffersNeverCrash)
{
    const QByteArray seeds[] = {"{\"a\":[{\"b\":[", "{\"\\ud800\":1}", "{\"a\":1e999}", "{\"a\":-1e999}",
                                "{\"a\":18446744073709551616}", "{\"a\":\"\xff\xfe\"}", QByteArray(4000, '['),
                                QByteArray(2000, '{')};
    // Seeds under 64 bytes are cut at every length, while the 4000-byte one steps by 63 and ends
    // at 3969. The results are ignored, since the loop only asks that parsing returns.
    for (const QByteArray &seed : seeds)
        for (int cut = 0; cut <= seed.size(); cut += 1 + seed.size() / 64)
            getHIntentFromJSON(QString::fromUtf8(seed.left(cut)));
    EXPECT_EQ(describe(getHIntentFromJSON("{\"a\":18446744073709551615}")), "anonymous{a:D18446744073709552000}");
}
