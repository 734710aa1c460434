#pragma once

#include "talrixstring.h"

#include <vector>

namespace talrix {

struct HttpHeader {
    String name;
    String value;
};

// Header lines in sending order; names compare without regard to case and may repeat.
class HttpHeaders
{
public:
    // Leading white space of both is dropped.
    void Add(const char *name, const char *value);
    // An existing name keeps its value unless replace is set; replacing leaves one line of that name.
    void Set(const char *name, const char *value, bool replace);
    void SetAll(const HttpHeaders &other, bool replace);
    const HttpHeader *Find(const char *name) const;
    // The value, or an empty string.
    String GetValue(const char *name) const;
    // Bytes of the header lines: name, ": ", value and CR LF each.
    uint32_t TextLength() const;
    void Clear() { m_entries.clear(); }

    const HttpHeader *begin() const { return m_entries.data(); }
    const HttpHeader *end() const { return m_entries.data() + m_entries.size(); }
    size_t Count() const { return m_entries.size(); }

private:
    HttpHeader *find(const char *name);
    std::vector<HttpHeader> m_entries;
};

} // namespace talrix
