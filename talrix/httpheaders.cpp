#include "httpheaders.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace talrix {

namespace {

const char *skipSpace(const char *text)
{
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    return text;
}

bool repeatable(const char *name)
{
    for (const char *n : {"Cookie", "Set-Cookie", "Connection", "Server-Timing", "Via"})
        if (!strcasecmp(name, n))
            return true;
    return false;
}

} // namespace

void HttpHeaders::Add(const char *name, const char *value)
{
    m_entries.push_back({String(skipSpace(name)), String(skipSpace(value))});
}

HttpHeader *HttpHeaders::find(const char *name)
{
    for (HttpHeader &entry : m_entries)
        if (entry.name.EqualsNoCase(name))
            return &entry;
    return nullptr;
}

const HttpHeader *HttpHeaders::Find(const char *name) const
{
    for (const HttpHeader &entry : m_entries)
        if (entry.name.EqualsNoCase(name))
            return &entry;
    return end();
}

void HttpHeaders::Set(const char *name, const char *value, bool replace)
{
    while (*value == ' ' || *value == '\t')
        ++value;
    HttpHeader *entry = find(name);
    if (!entry)
        Add(name, value);
    else if (!replace)
        return;
    else if (repeatable(name))
        Add(name, value);
    else
        entry->value.Assign(value);
}

void HttpHeaders::SetAll(const HttpHeaders &other, bool replace)
{
    for (const HttpHeader &entry : other)
        Set(entry.name.Text(), entry.value.Text(), replace);
}

String HttpHeaders::GetValue(const char *name) const
{
    const HttpHeader *entry = Find(name);
    return entry == end() ? String() : entry->value;
}

uint32_t HttpHeaders::TextLength() const
{
    uint32_t length = 0;
    for (const HttpHeader &entry : m_entries)
        length += entry.name.Length() + entry.value.Length() + 4;
    return length;
}

} // namespace talrix
