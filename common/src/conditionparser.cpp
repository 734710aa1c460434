/*
 * Reads a condition once from left to right and builds the rewritten text as it goes. m_position
 * stands on the last character read, so each test looks ahead with peekChar(1) or further and
 * consumes only on a match. The parse methods mostly report by their result whether they matched,
 * while the expect methods throw. Position, depth and output are not reset, so an object serves
 * for one parse() call. As an example, (a = {x y}) becomes ( a|$|=|$|"x%20y" ).
 */
#include "conditionparser.h"

#include "parserexception.h"

namespace {

const char kSeparator[] = "|$|";

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

bool isIdentChar(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' || u == '_';
}

} // namespace

// Trimming matters to parse(): blanks at the end would otherwise add a trailing blank to the
// output.
CConditionParser::CConditionParser(const QString &condition) : m_input(condition.trimmed()) {}

// Before the first character is read m_position is -1, for which left() returns the whole input.
void CConditionParser::fail(const char *message) const
{
    // The text read so far, without the last character read.
    throw CParserException(QString::fromLatin1(message) + m_input.left(m_position));
}

// Past the end it gives NUL, which matches none of the expected characters, so callers need no
// bounds check. k must be at least 1, as m_position starts at -1.
QChar CConditionParser::peekChar(int k) const
{
    const int index = m_position + k;
    return index < m_input.size() ? m_input.at(index) : QChar();
}

QChar CConditionParser::currentChar() const
{
    return m_position >= 0 ? m_input.at(m_position) : QChar();
}

QChar CConditionParser::nextChar()
{
    if (m_position + 1 >= m_input.size())
        return QChar();
    return m_input.at(++m_position);
}

void CConditionParser::takeTwoChars()
{
    m_output += nextChar();
    m_output += nextChar();
}

bool CConditionParser::parseOpenParenthesis()
{
    if (peekChar(1) != QLatin1Char('('))
        return false;
    m_output += QLatin1String("( ");
    ++m_depth;
    nextChar();
    return true;
}

bool CConditionParser::parseCloseParenthesis()
{
    if (peekChar(1) != QLatin1Char(')'))
        return false;
    m_output += QLatin1String(" )");
    // The depth is checked at each closing parenthesis, so "a=b) AND (c=d" fails although its
    // counts balance.
    if (--m_depth < 0)
        fail("Error parsing, additional parenthese  ");
    nextChar();
    return true;
}

bool CConditionParser::skipBlanks()
{
    if (!isBlank(peekChar(1)))
        return false;
    while (isBlank(peekChar(1)))
        nextChar();
    return true;
}

bool CConditionParser::parseIdent()
{
    bool read = false;
    while (isIdentChar(peekChar(1))) {
        m_output += nextChar();
        read = true;
    }
    return read;
}

void CConditionParser::expectIdent()
{
    if (!parseIdent())
        fail("Error parsing ident at ");
}

// Leaves "<=" and "<>" unread for parseLessOrEqual and parseNotEqual, which expectOperator tries
// later.
bool CConditionParser::parseLess()
{
    const QChar after = peekChar(2);
    if (peekChar(1) != QLatin1Char('<') || after == QLatin1Char('=') || after == QLatin1Char('>'))
        return false;
    m_output += nextChar();
    return true;
}

bool CConditionParser::parseGreater()
{
    if (peekChar(1) != QLatin1Char('>') || peekChar(2) == QLatin1Char('='))
        return false;
    m_output += nextChar();
    return true;
}

// Takes both "=" and "==" and copies them as written, without making them one form.
bool CConditionParser::parseEqual()
{
    if (peekChar(1) != QLatin1Char('='))
        return false;
    m_output += nextChar();
    if (peekChar(1) == QLatin1Char('='))
        m_output += nextChar();
    return true;
}

bool CConditionParser::parseLessOrEqual()
{
    if (peekChar(1) != QLatin1Char('<') || peekChar(2) != QLatin1Char('='))
        return false;
    takeTwoChars();
    return true;
}

bool CConditionParser::parseGreaterOrEqual()
{
    if (peekChar(1) != QLatin1Char('>') || peekChar(2) != QLatin1Char('='))
        return false;
    takeTwoChars();
    return true;
}

bool CConditionParser::parseNotEqual()
{
    const QChar first = peekChar(1);
    const QChar second = peekChar(2);
    const bool notEqual = (first == QLatin1Char('!') && second == QLatin1Char('=')) ||
                          (first == QLatin1Char('<') && second == QLatin1Char('>'));
    if (!notEqual)
        return false;
    takeTwoChars();
    return true;
}

bool CConditionParser::parseLike()
{
    static const char kLike[] = "like";
    for (int i = 0; i < 4; ++i)
        if (peekChar(i + 1).toLower() != QLatin1Char(kLike[i]))
            return false;
    takeTwoChars();
    takeTwoChars();
    return true;
}

void CConditionParser::expectOperator()
{
    if (!(parseLess() || parseGreater() || parseEqual() || parseLessOrEqual() || parseGreaterOrEqual() ||
          parseNotEqual() || parseLike()))
        fail("Error parsing operator at ");
}

bool CConditionParser::parseOpenBrace()
{
    if (peekChar(1) != QLatin1Char('{'))
        return false;
    nextChar();
    m_output += QLatin1Char('"');
    return true;
}

bool CConditionParser::parseCloseBrace()
{
    if (peekChar(1) != QLatin1Char('}'))
        return false;
    nextChar();
    m_output += QLatin1Char('"');
    return true;
}

// Braces become double quotes and spaces %20, so a value holds no space that could be taken for a
// token break. An empty {} is refused.
bool CConditionParser::parseValue()
{
    if (!parseOpenBrace())
        return false;
    int read = 0;
    // A NUL would end the SQL text the value is put into.
    while (m_position + 1 < m_input.size() && peekChar(1) != QLatin1Char('{') && peekChar(1) != QLatin1Char('}') &&
           !peekChar(1).isNull()) {
        const QChar c = nextChar();
        if (c == QLatin1Char(' '))
            m_output += QLatin1String("%20");
        else
            m_output += c;
        ++read;
    }
    return read > 0 && parseCloseBrace();
}

// A value that fails after its "{" stops at a brace, a NUL or the end, none of which starts an
// identifier, so parseIdent cannot pick up its remains and the error is thrown.
void CConditionParser::expectIdentOrValue()
{
    if (!parseValue() && !parseIdent())
        fail("Error parsing ident/value at ");
}

void CConditionParser::parseComparison()
{
    skipBlanks();
    expectIdent();
    skipBlanks();
    m_output += QLatin1String(kSeparator);
    expectOperator();
    m_output += QLatin1String(kSeparator);
    skipBlanks();
    expectIdentOrValue();
}

// False means the end of the input. Anything else must be AND or OR in any letter case, written in
// capitals, or it throws.
bool CConditionParser::parseStringOperator()
{
    if (m_position + 1 >= m_input.size())
        return false;
    const QChar first = peekChar(1).toUpper();
    const char *word = first == QLatin1Char('A') ? "AND" : first == QLatin1Char('O') ? "OR" : nullptr;
    if (!word)
        fail("Error parsing string operator at ");
    for (const char *letter = word; *letter; ++letter) {
        if (peekChar(1).toUpper() != QLatin1Char(*letter))
            fail("Error parsing string operator at ");
        nextChar();
        m_output += QLatin1Char(*letter);
    }
    return true;
}

QString CConditionParser::parse()
{
    for (;;) {
        for (;;) {
            // Both calls run on each pass, so parentheses may stand together or apart: "((" and "(
            // (" both give "( ( ".
            const bool opened = parseOpenParenthesis();
            if (!skipBlanks() && !opened)
                break;
        }
        parseComparison();
        bool blankBefore = false;
        for (;;) {
            const bool closed = parseCloseParenthesis();
            const bool blanks = skipBlanks();
            if (!closed && !blanks)
                break;
            // Only the pass with the last parenthesis or blank counts: in "a=b )AND" the blank
            // before ")" does not serve as the one needed before AND.
            blankBefore = blanks;
        }
        if (blankBefore)
            m_output += QLatin1Char(' ');
        if (!parseStringOperator()) {
            if (m_depth > 0)
                fail("Error parsing, expecting a ) at ");
            return m_output;
        }
        // Tested after the word is read, since at the end of the input no blank is needed.
        if (!blankBefore || !skipBlanks())
            fail("Error parsing, expecting a space at ");
        m_output += QLatin1Char(' ');
    }
}
