/*
 * Keeps header lines in a vector in the order they were added and finds names by a linear search
 * that ignores case. Add appends even when the name exists, while Set works on the first line of
 * that name and falls back to Add when there is none. SetAll runs Set for each line of another
 * list.
 */
#include "httpheaders.h"

#include <cctype>
#include <cstring>
#include <cstddef>

namespace talrix {

namespace {

const char *skipSpace(const char *text)
{
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    return text;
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

// A missing name gives end(), not a null pointer.
const HttpHeader *HttpHeaders::Find(const char *name) const
{
    for (const HttpHeader &entry : m_entries)
        if (entry.name.EqualsNoCase(name))
            return &entry;
    return end();
}

void HttpHeaders::Set(const char *name, const char *value, bool replace)
{
    // Add strips for itself, but a replaced value is assigned directly and needs it here.
    while (*value == ' ' || *value == '\t')
        ++value;
    HttpHeader *entry = find(name);
    if (!entry) {
        Add(name, value);
        return;
    }
    if (!replace)
        return;
    // One line of that name afterwards: a default never goes out beside the value that replaced it.
    entry->value.Assign(value);
    const size_t kept = size_t(entry - m_entries.data());
    // Walks from the back so that an erase moves only entries already checked.
    for (size_t i = m_entries.size(); i-- > kept + 1;)
        if (m_entries[i].name.EqualsNoCase(name))
            m_entries.erase(m_entries.begin() + std::ptrdiff_t(i));
}

void HttpHeaders::SetAll(const HttpHeaders &other, bool replace)
{
    // If the other list repeats a name, its last value wins with replace set.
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
