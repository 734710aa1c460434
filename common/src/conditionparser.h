#pragma once

#include <QChar>
#include <QString>

// Checks a finder condition and rewrites it into blank-separated tokens:
// "(", ")", "AND", "OR" and ident|$|op|$|"value" (spaces in values as %20).
// Throws CParserException at the first syntax error.
class CConditionParser
{
public:
    explicit CConditionParser(const QString &condition = QString());
    virtual ~CConditionParser() = default;

    QString parse();
    // The last character read; NUL before the first.
    QChar currentChar() const;

private:
    QChar peekChar(int k) const;
    QChar nextChar();
    void takeTwoChars();
    bool parseOpenParenthesis();
    bool parseCloseParenthesis();
    bool skipBlanks();
    bool parseIdent();
    void expectIdent();
    bool parseLess();
    bool parseGreater();
    bool parseEqual();
    bool parseLessOrEqual();
    bool parseGreaterOrEqual();
    bool parseNotEqual();
    bool parseLike();
    void expectOperator();
    bool parseOpenBrace();
    bool parseCloseBrace();
    bool parseValue();
    void expectIdentOrValue();
    void parseComparison();
    bool parseStringOperator();
    [[noreturn]] void fail(const char *message) const;

    int m_position = -1;
    int m_depth = 0;
    QString m_output;
    QString m_input;
};
