#pragma once

#include "global.h"

#include <QByteArray>

// The clear text of a scrambled value for the length of one use; overwritten when it goes.
class CClearText
{
public:
    explicit CClearText(const QByteArray &scrambled) : m_text(CGlobal::unscrambleText(scrambled)) {}
    ~CClearText() { m_text.fill('\0'); }
    CClearText(const CClearText &) = delete;
    CClearText &operator=(const CClearText &) = delete;

    const char *text() const { return m_text.constData(); }
    bool isEmpty() const { return m_text.isEmpty(); }

private:
    QByteArray m_text;
};
