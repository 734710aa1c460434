#pragma once

#include <QString>

#include <exception>

// Thrown by the condition parser; callers read m_message.
class CParserException : public std::exception
{
public:
    explicit CParserException(const QString &message) : m_message(message) {}

    QString m_message;
};
