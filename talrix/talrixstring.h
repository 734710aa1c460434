#pragma once

#include <cstddef>
#include <cstdint>

#include "talrixbuffer.h"

namespace talrix {

// The library's text. Capacity 0 marks a view of a text it does not own (a
// literal, a caller's buffer or the shared empty text); the first write copies it.
class String
{
public:
    static constexpr uint32_t npos = 2147483647;

    String();
    // A view: no copy until the first write.
    static String View(const char *text);
    explicit String(const char *text);
    String(const char *bytes, size_t count);
    String(const String &other, uint32_t start, uint32_t count);
    String(const String &other);
    String(String &&other) noexcept;
    String &operator=(const String &other);
    String &operator=(String &&other) noexcept;
    ~String();

    const char *Text() const { return m_text; }
    uint32_t Length() const { return m_length; }
    uint32_t Capacity() const { return m_capacity; }
    // The characters, made writable first.
    char *MutableText();

    void Reserve(uint32_t n, bool exact);
    void Resize(uint32_t n, bool exact);
    void SetLength(uint32_t n) { Resize(n, false); }
    String &Assign(const char *bytes, size_t count);
    String &Assign(const char *text);
    String &Assign(const String &other);
    String &Append(const char *bytes, size_t count);
    String &Append(const char *text);
    String &Append(char c);
    String &Append(const String &other);
    String &Erase(uint32_t position, uint32_t count);
    String &Format(const char *format, ...) __attribute__((format(printf, 2, 3)));
    String &AppendFormat(const char *format, ...) __attribute__((format(printf, 2, 3)));
    bool EqualsNoCase(const char *text) const;
    bool Equals(const char *text) const;
    uint32_t FindFirstOf(const char *characters, uint32_t from = 0) const;
    uint32_t FindLastOf(const char *characters, uint32_t from = npos) const;
    uint32_t Find(const char *text, uint32_t from = 0) const;
    // Trailing white space and zero bytes.
    String &TrimRight();
    String &Trim();
    String operator+(const String &other) const;

private:
    void makeWritable();
    void release();

    uint32_t m_length;
    uint32_t m_capacity;
    char *m_text;
};

// An array of strings in one growable block; a growing array doubles.
class StringArray
{
public:
    StringArray() = default;
    StringArray(StringArray &&other) noexcept;
    StringArray(const StringArray &) = delete;
    StringArray &operator=(const StringArray &) = delete;
    ~StringArray();

    void Append(String text);
    size_t Count() const { return size_t(m_block.Length() / sizeof(String)); }
    const String &operator[](size_t index) const { return items()[index]; }

private:
    String *items() const { return reinterpret_cast<String *>(m_block.Data()); }

    // A String holds no pointer to itself, so the block may move its bytes when it grows.
    Buffer m_block;
};

// Wide text (32-bit characters) of the same design: an owned block always ends in a
// zero character; an empty string points at one shared empty text.
class WString
{
public:
    WString();
    WString(WString &&other) noexcept;
    WString(const WString &) = delete;
    WString &operator=(const WString &) = delete;
    ~WString();

    const wchar_t *Text() const { return m_text; }
    uint32_t Length() const { return m_length; }
    uint32_t Capacity() const { return m_capacity; }

    // A null text or a length of 0 empties the string.
    WString &Assign(const wchar_t *text, size_t length);
    void Resize(uint32_t n, bool exact);

private:
    void release();

    uint32_t m_length;
    uint32_t m_capacity;
    wchar_t *m_text;
};

// In place, character by character; each returns its argument.
char *ToUpper(char *text);
char *ToLower(char *text);
wchar_t *ToUpperW(wchar_t *text);
wchar_t *ToLowerW(wchar_t *text);

// Binary digits, the last character of the text being bit 0 of the first word,
// 32 bits per word. Reading: '0' and positions before the text give 0, any other
// character 1. Writing: fills the text's existing characters only, never its length.
void BitsFromText(const String &text, uint32_t *words, size_t count);
String &BitsToText(const uint32_t *words, size_t count, String &text);

// The 16-byte identifier: a 32-bit field, two 16-bit fields and eight bytes.
struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

// The 36-character lower-case form, in braces when asked, cut to fit size
// (terminator included); each returns the buffer.
char *FormatGuid(const Guid &guid, char *buffer, size_t size, bool braces);
wchar_t *FormatGuidW(const Guid &guid, wchar_t *buffer, size_t size, bool braces);
String GuidToString(const Guid &guid, bool braces);
WString GuidToWString(const Guid &guid, bool braces);

} // namespace talrix
