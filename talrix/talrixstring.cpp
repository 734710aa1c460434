/*
 * Implements narrow and wide strings with 32-bit lengths, an array of strings, and text
 * conversions for case, bits and GUIDs. A narrow string is in one of three states: empty and
 * pointing at a shared terminator, a view of foreign text with capacity 0, or the owner of a block
 * with a nonzero capacity. Changes to a view first copy it into an owned block, and only owned
 * blocks are freed. Most edits end in Resize, which restores the terminator and gives up the block
 * at length 0.
 */
#include "talrixstring.h"

#include "memory.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include <utility>
#include <cwchar>
#include <cwctype>

namespace talrix {

namespace {

// Shared by all empty strings, so nothing may ever be written here but the terminator. It spares
// readers a null check on the text pointer.
char s_empty[1] = {0};
wchar_t s_emptyWide[1] = {0};

// Throws rather than shortening: a length that does not fit is treated like a failed allocation.
uint32_t clampedLength(size_t count)
{
    if (count > String::npos)
        throw std::bad_alloc();
    return static_cast<uint32_t>(count);
}

// Wide blocks stay below 2 GiB, so that every size the steps give holds its characters.
const uint64_t kWideBlockLimit = uint64_t(1) << 31;

// The block for at least s bytes: small sizes in steps, then powers of two.
uint32_t steppedSize(uint64_t s, bool exact)
{
    if (s <= 15)
        return 16;
    if (s <= 31)
        return 32;
    if (s <= 47)
        return 48;
    if (s <= 63)
        return 64;
    if (exact)
        return static_cast<uint32_t>(s);
    // Takes the power of two above the highest set bit, so both 64 and 100 give 128. With bit 31
    // set the result is the largest 32-bit value.
    int bit = 31;
    while (bit > 0 && !(s & (uint64_t(1) << bit)))
        --bit;
    return bit == 31 ? 0xFFFFFFFFu : 1u << (bit + 1);
}

// Block size for n characters and the terminator.
uint32_t blockSize(uint32_t n, bool exact)
{
    // Added in 64 bits, so the extra terminator byte cannot wrap to 0.
    return steppedSize(uint64_t(n) + 1, exact);
}

bool isBlankOrZero(char c)
{
    return c == '\0' || std::isspace(static_cast<unsigned char>(c));
}

} // namespace

String::String() : m_length(0), m_capacity(0), m_text(s_empty) {}

// Borrows the text without copying, so the caller must keep it alive and unchanged while the view
// is in use. Moving a view keeps it a view; copying one makes an owned string. Null or empty text
// gives the ordinary empty string.
String String::View(const char *text)
{
    String view;
    if (text && *text) {
        view.m_text = const_cast<char *>(text);
        view.m_length = clampedLength(std::strlen(text));
    }
    return view;
}

String::String(const char *text) : String()
{
    Assign(text);
}

String::String(const char *bytes, size_t count) : String()
{
    Assign(bytes, count);
}

String::String(const String &other, uint32_t start, uint32_t count) : String()
{
    // Both limits are clamped: a start past the end gives an empty string, and a count that is too
    // large stops at the end.
    start = std::min(start, other.m_length);
    Assign(other.m_text + start, std::min(count, other.m_length - start));
}

String::String(const String &other) : String()
{
    Assign(other);
}

String::String(String &&other) noexcept : m_length(other.m_length), m_capacity(other.m_capacity), m_text(other.m_text)
{
    other.m_length = other.m_capacity = 0;
    other.m_text = s_empty;
}

String &String::operator=(const String &other)
{
    return this == &other ? *this : Assign(other);
}

String &String::operator=(String &&other) noexcept
{
    if (this != &other) {
        // Releasing before the swap leaves the source as a valid empty string.
        release();
        std::swap(m_length, other.m_length);
        std::swap(m_capacity, other.m_capacity);
        std::swap(m_text, other.m_text);
    }
    return *this;
}

String::~String()
{
    release();
}

void String::release()
{
    if (m_capacity)
        FreeMem(m_text);
    m_length = m_capacity = 0;
    m_text = s_empty;
}

// Ensures an owned block for n characters. Asking for 20 without exact gives a 32-byte block and
// capacity 31, as the terminator is not counted.
void String::Reserve(uint32_t n, bool exact)
{
    // A capacity of 0 must not pass as sufficient for n = 0, because the string may be a view that
    // still has to be dropped below.
    if (m_capacity >= n && m_capacity)
        return;
    if (!n) {
        if (!m_capacity && m_length) // a view becomes the empty string
            release();
        return;
    }
    uint32_t size = blockSize(n, exact);
    if (m_capacity) {
        void *grown = ReallocMem(m_text, size);
        m_text = static_cast<char *>(grown);
    } else {
        char *block = static_cast<char *>(AllocMem(size));
        // Copies the terminator too, but no more than the block holds, since Resize may cut a long
        // view down to a smaller size.
        std::memcpy(block, m_text, std::min<uint64_t>(uint64_t(m_length) + 1, size));
        m_text = block;
    }
    m_capacity = size - 1;
    m_text[m_capacity] = '\0';
}

void String::Resize(uint32_t n, bool exact)
{
    // Length 0 gives the block back, so the capacity is lost and pointers to the text go stale.
    if (!n) {
        release();
        return;
    }
    Reserve(n, exact);
    // When the string grows, the added characters are unset and the caller has to fill them.
    m_length = n;
    m_text[n] = '\0';
}

void String::makeWritable()
{
    // Capacity 0 means a view or the empty string; the empty one stays on the shared terminator.
    if (!m_capacity)
        Reserve(m_length, true);
}

// For an empty string this returns the shared terminator, so call Resize first when there is text
// to write.
char *String::MutableText()
{
    makeWritable();
    return m_text;
}

String &String::Assign(const char *bytes, size_t count)
{
    uint32_t n = clampedLength(count);
    if (!bytes || !n) {
        release();
        return *this;
    }
    // Growing could move the block while bytes still points into it. A view needs no such detour,
    // because Reserve does not free the text it borrowed.
    if (m_capacity && bytes >= m_text && bytes <= m_text + m_length) {
        String copy(bytes, count); // from inside this string
        return *this = std::move(copy);
    }
    Reserve(n, false);
    std::memcpy(m_text, bytes, n);
    m_length = n;
    m_text[n] = '\0';
    return *this;
}

String &String::Assign(const char *text)
{
    return Assign(text, text ? std::strlen(text) : 0);
}

String &String::Assign(const String &other)
{
    return Assign(other.m_text, other.m_length);
}

String &String::Append(const char *bytes, size_t count)
{
    uint32_t n = clampedLength(count);
    if (!bytes || !n)
        return *this;
    // The temporary lives in its own block, so the nested Append does not come back through this
    // branch.
    if (bytes >= m_text && bytes <= m_text + m_length) {
        String copy(bytes, count);
        return Append(copy);
    }
    uint32_t old = m_length;
    // The sum is made in 64 bits, so an oversized result throws instead of wrapping round.
    Resize(clampedLength(uint64_t(old) + n), false);
    std::memcpy(m_text + old, bytes, n);
    return *this;
}

String &String::Append(const char *text)
{
    return Append(text, text ? std::strlen(text) : 0);
}

String &String::Append(char c)
{
    return Append(&c, 1);
}

String &String::Append(const String &other)
{
    return Append(other.m_text, other.m_length);
}

String &String::Erase(uint32_t position, uint32_t count)
{
    if (position >= m_length)
        return *this;
    count = std::min(count, m_length - position);
    // The text of a view belongs to someone else, so it must be copied before the bytes are
    // shifted.
    makeWritable();
    std::memmove(m_text + position, m_text + position + count, m_length - position - count);
    Resize(m_length - count, false);
    return *this;
}

namespace {

// Formats behind the first `keep` characters, growing until the text fits.
void formatInto(String &s, uint32_t keep, const char *format, va_list arguments)
{
    for (;;) {
        va_list copy;
        // vsnprintf uses up the list it is given, and another pass needs the arguments again.
        va_copy(copy, arguments);
        // Room excludes the terminator, hence the + 1 in the call. Without room the call only
        // measures.
        uint32_t room = s.Capacity() > keep ? s.Capacity() - keep : 0;
        char *target = room ? const_cast<char *>(s.Text()) + keep : nullptr;
        int needed = std::vsnprintf(target, room ? room + 1 : 0, format, copy);
        va_end(copy);
        // On a formatting error the kept prefix remains; for Format that means an empty string.
        if (needed < 0) {
            s.Resize(keep, false);
            return;
        }
        uint32_t total = clampedLength(uint64_t(keep) + uint64_t(needed));
        // With capacity 15, keep 10 and 8 characters needed, room is 5 and the text was cut.
        // Reserving 18 gives capacity 31, and the next pass has room 21 and fits.
        if (uint32_t(needed) < room + (room ? 1u : 0u) && room) {
            s.Resize(total, false);
            return;
        }
        s.Reserve(total, false);
    }
}

} // namespace

// Arguments must not point into this string, as its text is overwritten while they are read.
String &String::Format(const char *format, ...)
{
    makeWritable();
    va_list arguments;
    va_start(arguments, format);
    formatInto(*this, 0, format, arguments);
    va_end(arguments);
    return *this;
}

String &String::AppendFormat(const char *format, ...)
{
    makeWritable();
    va_list arguments;
    va_start(arguments, format);
    // The present length is the prefix to keep, so output starts on the old terminator.
    formatInto(*this, m_length, format, arguments);
    va_end(arguments);
    return *this;
}

bool String::EqualsNoCase(const char *text) const
{
    size_t length = text ? std::strlen(text) : 0;
    return length == m_length && strncasecmp(m_text, text ? text : "", length) == 0;
}

bool String::Equals(const char *text) const
{
    size_t length = text ? std::strlen(text) : 0;
    // Null counts as empty text. Comparing lengths first keeps memcmp inside both texts.
    return length == m_length && std::memcmp(m_text, text ? text : "", length) == 0;
}

uint32_t String::FindFirstOf(const char *characters, uint32_t from) const
{
    for (uint32_t i = from; i < m_length; ++i)
        if (std::strchr(characters, m_text[i]) && m_text[i])
            return i;
    return npos;
}

uint32_t String::FindLastOf(const char *characters, uint32_t from) const
{
    if (!m_length)
        return npos;
    // The start position is inclusive and capped at the last character. Decrementing inside the
    // condition lets index 0 be tested without the unsigned counter wrapping.
    for (uint32_t i = std::min(from, m_length - 1) + 1; i-- > 0;)
        if (std::strchr(characters, m_text[i]) && m_text[i])
            return i;
    return npos;
}

uint32_t String::Find(const char *text, uint32_t from) const
{
    size_t length = std::strlen(text);
    // The first test keeps the subtraction in the second from wrapping. An empty text is found at
    // from itself.
    if (from > m_length || length > m_length - from)
        return npos;
    for (uint32_t i = from; i + length <= m_length; ++i)
        if (std::memcmp(m_text + i, text, length) == 0)
            return i;
    return npos;
}

String &String::TrimRight()
{
    uint32_t n = m_length;
    // Zero characters at the end are dropped along with white space, unlike at the front in Trim.
    while (n && isBlankOrZero(m_text[n - 1]))
        --n;
    if (n != m_length) {
        makeWritable();
        Resize(n, false);
    }
    return *this;
}

String &String::Trim()
{
    TrimRight();
    uint32_t start = 0;
    while (start < m_length && std::isspace(static_cast<unsigned char>(m_text[start])))
        ++start;
    // Erase makes the text writable even when start is 0, so a view with text left becomes an
    // owned copy.
    return Erase(0, start);
}

String String::operator+(const String &other) const
{
    String joined;
    // Reserving the full length up front lets both appends fit without another reallocation.
    joined.Reserve(clampedLength(uint64_t(m_length) + other.m_length), false);
    joined.Append(*this);
    joined.Append(other);
    return joined;
}

StringArray::StringArray(StringArray &&other) noexcept : m_block(std::move(other.m_block)) {}

StringArray::~StringArray()
{
    // The buffer knows only raw bytes, so the strings must be destroyed here before it frees the
    // block.
    for (size_t i = 0; i < Count(); ++i)
        items()[i].~String();
}

// Taking the string by value means an element of this array can be passed: it is copied before
// Reserve moves the block.
void StringArray::Append(String text)
{
    const uint64_t length = m_block.Length();
    // Growth moves the elements as raw bytes. That works because a String holds no pointer to
    // itself, a property the class has to keep.
    m_block.Reserve(length + sizeof(String), false);
    new (m_block.Data() + length) String(std::move(text));
    // The length is raised only after the string exists, so the buffer does not count an unbuilt
    // element.
    m_block.Resize(length + sizeof(String), false);
}

WString::WString() : m_length(0), m_capacity(0), m_text(s_emptyWide) {}

WString::WString(WString &&other) noexcept
    : m_length(other.m_length), m_capacity(other.m_capacity), m_text(other.m_text)
{
    other.m_length = other.m_capacity = 0;
    other.m_text = s_emptyWide;
}

WString::~WString()
{
    release();
}

void WString::release()
{
    if (m_capacity)
        FreeMem(m_text);
    m_length = m_capacity = 0;
    m_text = s_emptyWide;
}

// Keeps the existing text when growing, and frees the block at length 0. Unlike the narrow class
// there are no views, so capacity 0 simply means empty.
void WString::Resize(uint32_t n, bool exact)
{
    if (!n) {
        release();
        return;
    }
    if (m_capacity < n) {
        // Sized in bytes: 4n + 4 for n characters and the terminator.
        const uint64_t needed = (uint64_t(n) + 1) * sizeof(wchar_t);
        if (needed >= kWideBlockLimit)
            throw std::bad_alloc();
        const uint32_t bytes = steppedSize(needed, exact);
        // The shared empty text was never allocated, so null is passed in its place to get a fresh
        // block.
        void *grown = ReallocMem(m_capacity ? m_text : nullptr, bytes);
        m_text = static_cast<wchar_t *>(grown);
        if (!m_capacity)
            m_text[0] = L'\0';
        // Converts back to characters without the terminator: with 4-byte characters, n = 20 needs
        // 84 bytes, gets 128 and yields capacity 31.
        m_capacity = (bytes - 1) / sizeof(wchar_t);
        m_text[m_capacity] = L'\0';
    }
    m_length = n;
    m_text[n] = L'\0';
}

WString &WString::Assign(const wchar_t *text, size_t length)
{
    const uint32_t n = clampedLength(length);
    if (!text || !n) {
        release();
        return *this;
    }
    // Copied into a new block first, so a text inside this string's own block stays readable.
    WString copy;
    copy.Resize(n, false);
    std::memcpy(copy.m_text, text, size_t(n) * sizeof(wchar_t));
    // After the swap the temporary holds the old block and frees it on return. If the allocation
    // above throws, this string is unchanged.
    std::swap(m_length, copy.m_length);
    std::swap(m_capacity, copy.m_capacity);
    std::swap(m_text, copy.m_text);
    return *this;
}

// Works in place and returns its argument, so calls can be nested; null comes back as null.
char *ToUpper(char *text)
{
    for (char *p = text; p && *p; ++p)
        *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return text;
}

char *ToLower(char *text)
{
    for (char *p = text; p && *p; ++p)
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return text;
}

wchar_t *ToUpperW(wchar_t *text)
{
    for (wchar_t *p = text; p && *p; ++p)
        *p = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(*p)));
    return text;
}

wchar_t *ToLowerW(wchar_t *text)
{
    for (wchar_t *p = text; p && *p; ++p)
        *p = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(*p)));
    return text;
}

namespace {

const size_t kBitsPerWord = 32;

} // namespace

// Reads the text as a binary number whose last character is bit 0 of words[0]: "101" gives 5.
// Characters beyond count words are ignored, and positions before the start of a short text become
// 0.
void BitsFromText(const String &text, uint32_t *words, size_t count)
{
    const char *end = text.Text() + text.Length();
    for (size_t w = 0; w < count; ++w) {
        uint32_t word = 0;
        for (size_t bit = 0; bit < kBitsPerWord; ++bit) {
            const size_t fromEnd = w * kBitsPerWord + bit;
            // Any character other than '0' sets the bit, so the text is not validated.
            if (fromEnd < text.Length() && end[-1 - ptrdiff_t(fromEnd)] != '0')
                word |= uint32_t(1) << bit;
        }
        words[w] = word;
    }
}

// The inverse of BitsFromText. The present length of text decides how many digits are written, so
// size it first: the word 5 into four characters gives "0101".
String &BitsToText(const uint32_t *words, size_t count, String &text)
{
    const size_t length = text.Length();
    if (!length)
        return text;
    char *end = text.MutableText() + length;
    // Stops at whichever runs out first. With one word and 40 characters, the first 8 keep their
    // old content.
    for (size_t fromEnd = 0; fromEnd < length && fromEnd / kBitsPerWord < count; ++fromEnd)
        end[-1 - ptrdiff_t(fromEnd)] = (words[fromEnd / kBitsPerWord] >> (fromEnd % kBitsPerWord)) & 1 ? '1' : '0';
    return text;
}

namespace {

// "{" + 36 characters + "}" + terminator.
const size_t kGuidTextSize = 39;

} // namespace

// Needs 39 characters with braces and 37 without; a smaller buffer gets a cut but terminated text.
char *FormatGuid(const Guid &g, char *buffer, size_t size, bool braces)
{
    if (!buffer || !size)
        return buffer;
    std::snprintf(buffer, size,
                  braces ? "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}"
                         : "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  unsigned(g.data1), unsigned(g.data2), unsigned(g.data3), g.data4[0], g.data4[1],
                  g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return buffer;
}

wchar_t *FormatGuidW(const Guid &guid, wchar_t *buffer, size_t size, bool braces)
{
    if (!buffer || !size)
        return buffer;
    char narrow[kGuidTextSize];
    FormatGuid(guid, narrow, sizeof narrow, braces);
    // The text is plain ASCII, so each byte is one wide character.
    size_t i = 0;
    // Leaves one place for the terminator, so a short buffer receives a truncated text; with size
    // 1 only the terminator is written.
    for (; i + 1 < size && narrow[i]; ++i)
        buffer[i] = static_cast<wchar_t>(narrow[i]);
    buffer[i] = L'\0';
    return buffer;
}

String GuidToString(const Guid &guid, bool braces)
{
    // The size fits the longer form with braces, so neither form is cut.
    char text[kGuidTextSize];
    return String(FormatGuid(guid, text, sizeof text, braces));
}

WString GuidToWString(const Guid &guid, bool braces)
{
    wchar_t text[kGuidTextSize];
    FormatGuidW(guid, text, kGuidTextSize, braces);
    WString result;
    // Assign copies the characters, so the result does not depend on the local array.
    result.Assign(text, std::wcslen(text));
    return result;
}

} // namespace talrix
