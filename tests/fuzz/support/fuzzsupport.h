#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

// Helpers shared by the fuzz targets.
namespace fuzz {

// The input as text, the way the agent turns received bytes into text.
QString text(const uint8_t *data, size_t size);

// A broken property: the message goes to stderr and the process aborts, which the
// fuzzer reports as a crash together with the input.
[[noreturn]] void fail(const char *property, const QString &detail = QString());

inline void check(bool holds, const char *property, const QString &detail = QString())
{
    if (!holds)
        fail(property, detail);
}

// Takes bytes off the front of the input.
class Input
{
public:
    Input(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    uint8_t byte() { return m_size ? (--m_size, *m_data++) : 0; }
    uint16_t u16() { return uint16_t(byte() | byte() << 8); }
    // The next n bytes, or what is left.
    const uint8_t *take(size_t &n)
    {
        n = n < m_size ? n : m_size;
        const uint8_t *part = m_data;
        m_data += n;
        m_size -= n;
        return part;
    }
    const uint8_t *rest() const { return m_data; }
    size_t left() const { return m_size; }

private:
    const uint8_t *m_data;
    size_t m_size;
};

} // namespace fuzz
