/*
 * Splits URL text into its parts, joins parts back into text, and holds the character tests for
 * percent encoding and IP literals. ParseUrl moves one position from left to right and ends each
 * part at the first delimiter that can follow it; the parts are copied as written, without
 * decoding. FormatUrl and GetRequestTarget accept a query with or without its "?", so a Url filled
 * by hand works like a parsed one.
 */
#include "url.h"

#include <cctype>
#include <cstring>

namespace talrix {

namespace {

const char kReserved[] = "!*'();:@&=+$,/?%#[]";

bool needsEncoding(unsigned char c)
{
    // The percent sign is in the reserved set, so text that is already encoded is encoded again:
    // "%20" becomes "%2520".
    return c < 0x21 || c >= 0x80 || std::strchr(kReserved, c);
}

// Position of the first of the characters from position, or the text's end.
size_t firstOf(const char *text, size_t position, const char *characters)
{
    return position + std::strcspn(text + position, characters);
}

// Only characters of the set, with at least one of the required one.
bool onlyOf(const char *text, bool (*allowed)(unsigned char), char required)
{
    bool seen = false;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); *c; ++c) {
        if (!allowed(*c))
            return false;
        seen |= *c == required;
    }
    return seen;
}

} // namespace

// Null gives false and an empty text gives true with empty parts. On a later failure the parts
// read so far stay filled in.
bool ParseUrl(Url &url, const char *text)
{
    url = Url();
    if (!text)
        return false;
    size_t length = std::strlen(text);
    // Whichever delimiter comes first decides: in "a/b:c" the slash does, so the colon there
    // starts no scheme.
    size_t at = firstOf(text, 0, ":/?#");
    size_t position = 0;
    if (at < length && text[at] == ':') {
        if (at == 0)
            return false;
        // "host:443" has no scheme: a colon before a digit starts the port.
        if (at + 1 == length || !std::isdigit(static_cast<unsigned char>(text[at + 1]))) {
            url.scheme.Assign(text, at);
            position = at + 1;
        }
    }
    if (std::strncmp(text + position, "//", 2) == 0) {
        position += 2;
        // The search stops at the path, query or fragment, so an "@" further on is not taken for
        // the end of a user part. In "//u:p@h" the user is "u" and the password "p".
        size_t end = firstOf(text, position, "@/?#");
        if (text[end] == '@') {
            size_t split = firstOf(text, position, ":@");
            url.user.Assign(text + position, split - position);
            if (text[split] == ':')
                url.password.Assign(text + split + 1, end - split - 1);
            position = end + 1;
        }
    }
    size_t end = firstOf(text, position, ":/?#");
    url.host.Assign(text + position, end - position);
    // Without "//" a user part is not looked for; a host holding one would change hands when
    // formatted. A user part needs a host.
    if (std::memchr(text + position, '@', end - position) ||
        (end == position && (url.user.Length() || url.password.Length())))
        return false;
    position = end;
    if (text[position] == ':') {
        ++position;
        end = firstOf(text, position, "/?#");
        uint32_t port = 0;
        for (size_t i = position; i < end; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(text[i])))
                return false;
            port = port * 10 + uint32_t(text[i] - '0');
            // Tested after each digit, so the sum never passes 655359 and cannot overflow however
            // long the digits run.
            if (port > 65535)
                return false;
        }
        // A colon without digits leaves the port at 0 too, so "//h:" is refused like "//h:0".
        if (port == 0 || !url.host.Length()) // a port needs a host
            return false;
        url.port = port;
        position = end;
    }
    end = firstOf(text, position, "?#");
    url.path.Assign(text + position, end - position);
    position = end;
    if (text[position] == '?') {
        end = firstOf(text, position, "#");
        url.query.Assign(text + position, end - position);
        position = end;
    }
    if (text[position] == '#')
        url.fragment.Assign(text + position);
    return true;
}

String FormatUrl(const Url &url)
{
    String text;
    if (!url.host.Length() && !url.path.Length() && !url.fragment.Length())
        return text;
    if (url.scheme.Length())
        text.Append(url.scheme).Append(':');
    // A path starting "//" would read back as the host: an empty one goes before it.
    if (url.scheme.Length() || url.host.Length() || std::strncmp(url.path.Text(), "//", 2) == 0)
        text.Append("//");
    if (url.host.Length()) {
        if (url.user.Length() || url.password.Length()) {
            text.Append(url.user);
            if (url.password.Length())
                text.Append(':').Append(url.password);
            text.Append('@');
        }
        text.Append(url.host);
        if (url.port)
            text.AppendFormat(":%u", url.port);
    }
    text.Append(url.path);
    if (url.query.Length() && url.query.Text()[0] != '?')
        text.Append('?');
    text.Append(url.query);
    if (url.fragment.Length() && url.fragment.Text()[0] != '#')
        text.Append('#');
    text.Append(url.fragment);
    return text;
}

// The fragment is left out, as HTTP does not send it to the server.
String GetRequestTarget(const Url &url)
{
    String target(url.path.Length() ? url.path.Text() : "/");
    if (url.query.Length() && url.query.Text()[0] != '?')
        target.Append('?');
    return target.Append(url.query);
}

String PercentEncode(const char *text)
{
    String encoded;
    // Read as unsigned, so bytes from 0x80 compare as 128 to 255 and print as exactly two hex
    // digits.
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); c && *c; ++c) {
        if (needsEncoding(*c))
            encoded.AppendFormat("%%%02X", *c);
        else
            encoded.Append(char(*c));
    }
    return encoded;
}

bool NeedsPercentEncoding(const char *text)
{
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); c && *c; ++c)
        if (needsEncoding(*c))
            return true;
    return false;
}

// A test of characters, not of the address: "999.1" passes, while "12" fails for want of a dot.
bool IsIPv4Literal(const char *text)
{
    return text && onlyOf(text, [](unsigned char c) { return std::isdigit(c) || c == '.'; }, '.');
}

// Brackets and a numeric zone pass, as in "[fe80::1%2]"; at least one colon is required, so plain
// hex digits fail.
bool IsIPv6Literal(const char *text)
{
    return text && onlyOf(text, [](unsigned char c) { return std::isxdigit(c) || std::strchr(":%[]", c); }, ':');
}

bool IsIPLiteral(const char *text)
{
    return IsIPv4Literal(text) || IsIPv6Literal(text);
}

} // namespace talrix
