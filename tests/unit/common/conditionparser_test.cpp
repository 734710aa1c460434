/*
 * Feeds condition strings to CConditionParser and compares what comes back: the rewritten
 * condition, or the message of the CParserException it throws. parsed() folds both outcomes into
 * one string, so a single table holds accepted and refused inputs. In the rewritten form |$|
 * separates name, operator and value, a braced value becomes a quoted one with spaces as %20, and
 * parentheses and AND/OR stand between single spaces. The other tests pin down embedded NULs,
 * repeated use of one parser object and the character it reports as last read.
 */
#include "conditionparser.h"
#include "parserexception.h"

#include <gtest/gtest.h>

namespace {

// The parsed condition, or the exception text prefixed with "!".
QString parsed(const QString &condition)
{
    // The "!" keeps the two outcomes apart: a refusal cannot pass for a rewritten condition that
    // happens to have the same text.
    try {
        return CConditionParser(condition).parse();
    } catch (const CParserException &e) {
        return "!" + e.m_message;
    }
}

} // namespace

TEST(ConditionParser, AcceptedAndRefusedConditions)
{
    struct Case { const char *condition; const char *result; };
    // A refusal quotes part of the input, often ending before the character at fault: "a={x}AND
    // b={y}" is refused once AND is read without a space before it, and the message stops at
    // a={x}AN.
    const Case cases[] = {
        {"( name = {foo bar} OR age >= {5} ) AND kind like {x%}",
         "( name|$|=|$|\"foo%20bar\" OR age|$|>=|$|\"5\" ) AND kind|$|like|$|\"x%\""},
        {"(a={x}) AND (b={y})", "( a|$|=|$|\"x\" ) AND ( b|$|=|$|\"y\" )"},
        {"( a = {1} )", "( a|$|=|$|\"1\" )"},
        {"(a={1})", "( a|$|=|$|\"1\" )"},
        {"((a={1}) or\tb={2})", "( ( a|$|=|$|\"1\" ) OR b|$|=|$|\"2\" )"},
        {"a={1} or b={2}", "a|$|=|$|\"1\" OR b|$|=|$|\"2\""},
        {"a<>b", "a|$|<>|$|b"},
        {"a!=b", "a|$|!=|$|b"},
        {"a<=b", "a|$|<=|$|b"},
        {"a>=b", "a|$|>=|$|b"},
        {"a==b", "a|$|==|$|b"},
        {"a<b", "a|$|<|$|b"},
        {"a>b", "a|$|>|$|b"},
        {"Name LIKE {x%}", "Name|$|LIKE|$|\"x%\""},
        {"a={x\ty z}", "a|$|=|$|\"x\ty%20z\""},
        {"CFoo.name={1}", "CFoo.name|$|=|$|\"1\""},
        {"5={5}", "5|$|=|$|\"5\""},
        {"  a = b  ", "a|$|=|$|b"},

        {"", "!Error parsing ident at "},
        {" \t ", "!Error parsing ident at "},
        {"=x", "!Error parsing ident at =x"},
        {"a", "!Error parsing operator at "},
        {"a ~ b", "!Error parsing operator at a"},
        {"a=>b", "!Error parsing ident/value at a"},
        {"a={}", "!Error parsing ident/value at a="},
        {"a={x", "!Error parsing ident/value at a={"},
        {"a={x{y}", "!Error parsing ident/value at a={"},
        {"a={x}AND b={y}", "!Error parsing, expecting a space at a={x}AN"},
        {"(a={x})AND b={y}", "!Error parsing, expecting a space at (a={x})AN"},
        {"a={x} AND(b={y})", "!Error parsing, expecting a space at a={x} AN"},
        {"(a={x}", "!Error parsing, expecting a ) at (a={x"},
        {"a={x})", "!Error parsing, additional parenthese  a={x"},
        {"a={1} XOR b={2}", "!Error parsing string operator at a={1}"},
        {"a={1} AN b={2}", "!Error parsing string operator at a={1} A"},
        {"a={1} O", "!Error parsing string operator at a={1} "},
        {"a={1} AND", "!Error parsing, expecting a space at a={1} AN"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parsed(c.condition), QString(c.result)) << c.condition;
}

// A NUL is a character like any other: it neither ends the condition nor goes into a value.
TEST(ConditionParser, NulIsNotTheEnd)
{
    // The explicit length carries the NUL into the string, since a plain literal would end there:
    // "a={x\0y}" has 7 characters, not 4.
    struct Case { std::string condition; const char *refusal; };
    const Case cases[] = {
        {std::string("(a={x}) \0 OR b", 15), "!Error parsing string operator at "},
        {std::string("a={x\0y}", 7), "!Error parsing ident/value at "},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(parsed(QString::fromUtf8(c.condition.data(), int(c.condition.size()))).startsWith(c.refusal))
            << c.refusal;
}

// One parser object serves one condition: the second call does not start over and finds no ident.
TEST(ConditionParser, SecondParseFails)
{
    CConditionParser parser("a={1}");
    EXPECT_EQ(parser.parse(), "a|$|=|$|\"1\"");
    try {
        parser.parse();
        FAIL() << "second parse accepted";
    } catch (const CParserException &e) {
        EXPECT_EQ(e.m_message, "Error parsing ident at a={1");
    }
}

TEST(ConditionParser, CurrentCharIsTheLastOneRead)
{
    EXPECT_EQ(CConditionParser("a={1}").currentChar(), QChar()) << "nothing read yet";
    struct Case { const char *condition; char last; };
    // The first row is accepted, and its trailing space does not replace the parenthesis as last
    // character. The other two are refused, so the exception is swallowed and the parser is
    // queried afterwards.
    const Case cases[] = {{" ( a={x} ) ", ')'}, {"a={1} AND", 'D'}, {"a=", '='}};
    for (const Case &c : cases) {
        CConditionParser parser(c.condition);
        try {
            parser.parse();
        } catch (const CParserException &) {
        }
        EXPECT_EQ(parser.currentChar(), QLatin1Char(c.last)) << c.condition;
    }
}
