#pragma once

#include "talrixstring.h"

#include <cstdint>

namespace talrix {

struct Url {
    String scheme;
    String user;
    String password;
    String host;
    uint32_t port = 0; // 0: none given
    String path;
    String query;    // with its "?"
    String fragment; // with its "#"
};

// Splits the text into the URL's parts (all cleared first); false when it does not parse.
bool ParseUrl(Url &url, const char *text);
String FormatUrl(const Url &url);
// Path and query as sent in a request line; "/" for an empty path.
String GetRequestTarget(const Url &url);
// Control characters, space, bytes from 0x80 and the URL delimiters as "%XX".
String PercentEncode(const char *text);
bool NeedsPercentEncoding(const char *text);
bool IsIPv4Literal(const char *text);
bool IsIPv6Literal(const char *text);
bool IsIPLiteral(const char *text);

} // namespace talrix
