#include "smbios.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace talrix {

namespace {

const char kTableFile[] = "/vmfs/devices/char/mem/smbios";
// The file begins with the entry-point structure.
const long kEntryPointBytes = 31;
const long kMaxFileBytes = 65535;
const unsigned kTypeTpm = 224;
const unsigned kTypeBios = 0;
const unsigned kTypeVersion = 216;
const unsigned kTypeTagged = 229;
const unsigned kTagEntryBytes = 16;
const uint16_t kRomVersionKey = 1;

uint16_t u16(const uint8_t *p)
{
    return uint16_t(p[0] | p[1] << 8);
}

// A version record of that key; the key is the 16-bit field at offset 4.
bool isVersionRecord(const uint8_t *structure, uint16_t key)
{
    return structure[1] >= 6 && u16(structure + 4) == key;
}

void appendPointer(Buffer &array, const uint8_t *pointer)
{
    array.Append(&pointer, sizeof pointer);
}

} // namespace

Smbios g_smbios(false);

Smbios::Smbios(bool load)
{
    if (load)
        EnsureLoaded();
}

Smbios::~Smbios()
{
    delete[] m_index;
    delete[] m_table;
}

bool Smbios::EnsureLoaded()
{
    if (m_count.load())
        return true;
    std::lock_guard<std::mutex> guard(m_lock);
    return m_count.load() || load();
}

bool Smbios::load()
{
    delete[] m_table;
    m_table = nullptr;
    m_length = 0;
    FILE *file = std::fopen(kTableFile, "rbe");
    if (!file)
        return false;
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && info.st_size > kEntryPointBytes && info.st_size <= kMaxFileBytes) {
        uint32_t length = uint32_t(info.st_size - kEntryPointBytes);
        uint8_t *table = new uint8_t[length];
        if (std::fseek(file, kEntryPointBytes, SEEK_SET) == 0 && std::fread(table, 1, length, file) == length) {
            m_table = table;
            m_length = length;
        } else {
            delete[] table;
        }
    }
    std::fclose(file);
    return index();
}

bool Smbios::LoadTable(const uint8_t *table, uint32_t length)
{
    std::lock_guard<std::mutex> guard(m_lock);
    delete[] m_table;
    m_table = new uint8_t[length];
    std::copy(table, table + length, m_table);
    m_length = length;
    return index();
}

bool Smbios::index()
{
    if (!m_index)
        m_index = new const uint8_t *[256];
    std::fill(m_index, m_index + 256, nullptr);
    uint32_t count = 0;
    for (const uint8_t *s = complete(m_table) ? m_table : nullptr; s; s = GetNext(s), ++count)
        if (!m_index[s[0]])
            m_index[s[0]] = s;
    m_count.store(count);
    return count != 0;
}

bool Smbios::complete(const uint8_t *structure) const
{
    return structure && structure + 4 <= end() && structure[1] >= 4 && structure + structure[1] <= end();
}

const uint8_t *Smbios::GetNext(const uint8_t *structure) const
{
    if (!complete(structure))
        return nullptr;
    const uint8_t *p = structure + structure[1];
    // The string set ends with two zero bytes; a structure without them ends the walk.
    while (p + 1 < end() && (p[0] || p[1]))
        ++p;
    const uint8_t *next = p + 2;
    return next < end() && complete(next) ? next : nullptr;
}

const uint8_t *Smbios::GetFirst(unsigned type)
{
    return type < 256 && EnsureLoaded() ? m_index[type] : nullptr;
}

const uint8_t *Smbios::Find(unsigned type, unsigned instance)
{
    const uint8_t *s = GetFirst(type);
    for (; s; s = GetNext(s))
        if (s[0] == type && instance-- == 0)
            return s;
    return nullptr;
}

unsigned Smbios::Count(unsigned type)
{
    unsigned count = 0;
    for (const uint8_t *s = GetFirst(type); s; s = GetNext(s))
        count += s[0] == type;
    return count;
}

const uint8_t *Smbios::FindByHandle(uint16_t handle)
{
    if (!EnsureLoaded())
        return nullptr;
    for (const uint8_t *s = m_table; s; s = GetNext(s))
        if (uint16_t(s[2] | s[3] << 8) == handle)
            return s;
    return nullptr;
}

const char *Smbios::GetString(const uint8_t *structure, unsigned number) const
{
    if (!number || !complete(structure))
        return "";
    const uint8_t *p = structure + structure[1];
    for (unsigned n = 1; p < end() && *p; ++n) {
        const uint8_t *stringEnd = static_cast<const uint8_t *>(std::memchr(p, 0, size_t(end() - p)));
        if (!stringEnd)
            return ""; // unterminated at the end of the table
        if (n == number)
            return reinterpret_cast<const char *>(p);
        p = stringEnd + 1;
    }
    return "";
}

uint8_t Smbios::GetTpmStatus()
{
    const uint8_t *record = GetFirst(kTypeTpm);
    return record && record[1] > 4 ? record[4] : 0;
}

bool IsTpmPresent()
{
    return g_smbios.GetTpmStatus() & 1;
}

bool IsTpmIndicated()
{
    return g_smbios.GetTpmStatus() & 3;
}

template <typename Match, typename Visit> void Smbios::visitMatching(unsigned type, Match match, Visit visit)
{
    for (const uint8_t *s = GetFirst(type); s; s = GetNext(s))
        if (s[0] == type && match(s) && !visit(s))
            return;
}

template <typename Visit> void Smbios::visitTagEntries(Visit visit)
{
    visitMatching(kTypeTagged, [](const uint8_t *) { return true; }, [&](const uint8_t *s) {
        for (unsigned offset = 4; offset + kTagEntryBytes <= s[1]; offset += kTagEntryBytes)
            if (!visit(s + offset))
                return false;
        return true;
    });
}

Buffer Smbios::FindAll(unsigned type)
{
    Buffer all;
    visitMatching(type, [](const uint8_t *) { return true; }, [&](const uint8_t *s) {
        appendPointer(all, s);
        return true;
    });
    return all;
}

const uint8_t *Smbios::FindVersionRecord(uint16_t key, unsigned instance)
{
    const uint8_t *found = nullptr;
    visitMatching(kTypeVersion, [key](const uint8_t *s) { return isVersionRecord(s, key); },
                  [&](const uint8_t *s) {
                      if (instance--)
                          return true;
                      found = s;
                      return false;
                  });
    return found;
}

unsigned Smbios::CountVersionRecords(uint16_t key)
{
    unsigned count = 0;
    visitMatching(kTypeVersion, [key](const uint8_t *s) { return isVersionRecord(s, key); },
                  [&](const uint8_t *) {
                      ++count;
                      return true;
                  });
    return count;
}

Buffer Smbios::FindAllVersionRecords(uint16_t key)
{
    Buffer all;
    visitMatching(kTypeVersion, [key](const uint8_t *s) { return isVersionRecord(s, key); },
                  [&](const uint8_t *s) {
                      appendPointer(all, s);
                      return true;
                  });
    return all;
}

const uint8_t *Smbios::FindTagEntry(uint32_t tag)
{
    const uint32_t swapped = __builtin_bswap32(tag);
    const uint8_t *found = nullptr;
    visitTagEntries([&](const uint8_t *entry) {
        const uint32_t stored = uint32_t(entry[0]) | uint32_t(entry[1]) << 8 | uint32_t(entry[2]) << 16 |
                                uint32_t(entry[3]) << 24;
        if (stored != tag && stored != swapped)
            return true;
        found = entry;
        return false;
    });
    return found;
}

Buffer Smbios::ListTagEntries()
{
    Buffer all;
    visitTagEntries([&](const uint8_t *entry) {
        appendPointer(all, entry);
        return true;
    });
    return all;
}

String Smbios::GetRomVersion()
{
    String version;
    const uint8_t *record = FindVersionRecord(kRomVersionKey, 0);
    const char *text = record && record[1] > 7 ? GetString(record, record[7]) : "";
    // "v" + major + "." + two digits + " ": the version is characters 1 to 4.
    if (std::strlen(text) >= 6 && text[0] == 'v' && text[2] == '.' && text[5] == ' ') {
        version.Assign(text + 1, 4);
        return version;
    }
    const uint8_t *bios = GetFirst(kTypeBios);
    if (bios && bios[1] > 21 && bios[20] >= 1 && bios[20] <= 254)
        version.Format("%d.%02d", bios[20], bios[21]);
    return version;
}

} // namespace talrix
