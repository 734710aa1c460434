/*
 * Reads the SMBIOS table into memory once and answers queries from it. The first lookup loads the
 * file under a lock, checks and indexes the structures, and publishes their count last; a non-zero
 * count is what marks the table as ready. Lookups start at the first structure of a type and walk
 * on with GetNext, and the getters read single fields or numbered strings on top of that. Missing
 * or short records give zeros or empty strings. Returned pointers lead into the table and last
 * only until it is replaced.
 */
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
// Types 0 to 3 are standard SMBIOS structures; numbers from 128 up are left to vendors, so the
// layouts of those records hold only for this platform.
const unsigned kTypeBios = 0;
const unsigned kTypeSystem = 1;
const unsigned kTypeBaseboard = 2;
const unsigned kTypeChassis = 3;
const unsigned kTypeOemStrings = 193;
const unsigned kTypeOemIdentifier = 195;
const unsigned kTypeVersion = 216;
const unsigned kTypeTagged = 229;
const unsigned kTagEntryBytes = 16;
const uint16_t kRomVersionKey = 1;
const uint16_t kVersionTextKey3 = 3;
const uint16_t kVersionTextKey4 = 4;
const uint16_t kVersionListKey = 8;
const uint16_t kVersionValuesKey = 9;
// Record 193 carries six version strings and values, read only when it is longer than this.
const unsigned kOemVersionsLength = 27;
const unsigned kOemVersionCount = 6;
const unsigned kUuidOffset = 8;
const unsigned kUuidBytes = 16;

// Built from single bytes, so neither the alignment of the field nor the byte order of the host
// matters.
uint16_t u16(const uint8_t *p)
{
    return uint16_t(p[0] | p[1] << 8);
}

// A version record of that key; the key is the 16-bit field at offset 4.
bool isVersionRecord(const uint8_t *structure, uint16_t key)
{
    // The key takes bytes 4 and 5, so the formatted part must be at least 6 long. It is stored low
    // byte first, unlike the values in the same record.
    return structure[1] >= 6 && u16(structure + 4) == key;
}

// A byte of the formatted part; 0 when the structure is missing or shorter.
uint8_t byteAt(const uint8_t *structure, unsigned offset)
{
    // The structure's own length is the bound, because the string set follows the formatted part
    // directly and would otherwise be read as fields.
    return structure && structure[1] > offset ? structure[offset] : 0;
}

uint16_t littleEndianAt(const uint8_t *structure, unsigned offset)
{
    return structure && structure[1] > offset + 1 ? u16(structure + offset) : 0;
}

// The version records keep their values high byte first.
uint16_t bigEndianAt(const uint8_t *structure, unsigned offset)
{
    // Bytes 01 02 give 0x0102 here, but 0x0201 through littleEndianAt.
    return structure && structure[1] > offset + 1 ? uint16_t(structure[offset] << 8 | structure[offset + 1]) : 0;
}

bool hasOemVersion(const uint8_t *oem, unsigned n)
{
    // The strings' numbers are at 22 + n and the values at 10 + 2 * n. For n = 5 the string number
    // is byte 27, which needs a length above 27.
    return n < kOemVersionCount && oem && oem[1] > kOemVersionsLength;
}

void appendPointer(Buffer &array, const uint8_t *pointer)
{
    // Appends the pointer itself, not the bytes it points to, so the buffer is an array of
    // pointers and its size is a multiple of sizeof pointer.
    array.Append(&pointer, sizeof pointer);
}

} // namespace

// Built without loading, so start-up does no file access; the first query loads the table.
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
    // The quick test avoids the lock once the table is ready. The count is tested again under the
    // lock, because another thread may have loaded it meanwhile. After a failed load it stays
    // zero, so the next query tries again.
    if (m_count.load())
        return true;
    std::lock_guard<std::mutex> guard(m_lock);
    return m_count.load() || load();
}

// Must be called with m_lock held.
bool Smbios::load()
{
    delete[] m_table;
    m_table = nullptr;
    m_length = 0;
    // The "e" is the C library's close-on-exec flag, which keeps the descriptor out of programs
    // started meanwhile.
    FILE *file = std::fopen(kTableFile, "rbe");
    if (!file)
        return false;
    struct stat info;
    // The file must hold at least one byte beyond the entry point, so the length computed next is
    // neither zero nor negative.
    if (fstat(fileno(file), &info) == 0 && info.st_size > kEntryPointBytes && info.st_size <= kMaxFileBytes) {
        uint32_t length = uint32_t(info.st_size - kEntryPointBytes);
        uint8_t *table = new uint8_t[length];
        // The new table is taken over only after a complete read; a short one is discarded, and
        // index() then finds nothing.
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
    // The table is copied, so the caller keeps its own buffer. It must begin with the first
    // structure, without an entry point.
    std::copy(table, table + length, m_table);
    m_length = length;
    return index();
}

bool Smbios::index()
{
    // One slot for each value of the type byte, so s[0] can index it without a check. The array is
    // allocated once and cleared for each new table.
    if (!m_index)
        m_index = new const uint8_t *[256];
    std::fill(m_index, m_index + 256, nullptr);
    uint32_t count = 0;
    // Only the first structure of a type is recorded; later ones are reached by walking from it.
    for (const uint8_t *s = complete(m_table) ? m_table : nullptr; s; s = GetNext(s), ++count)
        if (!m_index[s[0]])
            m_index[s[0]] = s;
    // Stored after the table and index are filled, since EnsureLoaded lets readers in without the
    // lock as soon as it is non-zero.
    m_count.store(count);
    return count != 0;
}

bool Smbios::complete(const uint8_t *structure) const
{
    // The order matters: the length byte may be read only once the 4-byte header is known to fit.
    // A length below 4 is refused because the formatted part includes the header.
    return structure && structure + 4 <= end() && structure[1] >= 4 && structure + structure[1] <= end();
}

// A structure at offset 0 with length 4 and the single string "A" has its two zeros at 5 and 6, so
// the next begins at 7. Each step moves forward by at least 6 bytes, so a walk always ends.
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
    // EnsureLoaded returns true only if the first structure was complete, so its handle bytes can
    // be read.
    for (const uint8_t *s = m_table; s; s = GetNext(s))
        if (uint16_t(s[2] | s[3] << 8) == handle)
            return s;
    return nullptr;
}

// Strings are numbered from 1, and 0 means that none was given. With the set "AB", "CD", number 2
// gives "CD" and number 3 gives "". The result is never null, even for a null structure, so
// callers can build a String from it directly.
const char *Smbios::GetString(const uint8_t *structure, unsigned number) const
{
    if (!number || !complete(structure))
        return "";
    const uint8_t *p = structure + structure[1];
    for (unsigned n = 1; p < end() && *p; ++n) {
        // The search is limited to the table, so a string cut off at its end is not handed out
        // without its terminator.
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

String Smbios::stringField(unsigned type, unsigned offset)
{
    // No null check is needed: byteAt gives 0 for a missing record or field, and GetString turns
    // that into "".
    const uint8_t *record = GetFirst(type);
    return String(GetString(record, byteAt(record, offset)));
}

String Smbios::GetBiosVendor() { return stringField(kTypeBios, 4); }
String Smbios::GetBiosVersion() { return stringField(kTypeBios, 5); }
String Smbios::GetBiosReleaseDate() { return stringField(kTypeBios, 8); }
uint8_t Smbios::GetBiosMajorRelease() { return byteAt(GetFirst(kTypeBios), 20); }
uint8_t Smbios::GetBiosMinorRelease() { return byteAt(GetFirst(kTypeBios), 21); }
uint8_t Smbios::GetFirmwareMajorRelease() { return byteAt(GetFirst(kTypeBios), 22); }
uint8_t Smbios::GetFirmwareMinorRelease() { return byteAt(GetFirst(kTypeBios), 23); }
String Smbios::GetSystemManufacturer() { return stringField(kTypeSystem, 4); }
String Smbios::GetSystemProductName() { return stringField(kTypeSystem, 5); }
String Smbios::GetSystemVersion() { return stringField(kTypeSystem, 6); }
String Smbios::GetSystemSerialNumber() { return stringField(kTypeSystem, 7); }
// Offsets 25 and 26 lie beyond the end of shorter system records, which then give an empty string.
String Smbios::GetSystemSku() { return stringField(kTypeSystem, 25); }
String Smbios::GetSystemFamily() { return stringField(kTypeSystem, 26); }
String Smbios::GetBaseboardManufacturer() { return stringField(kTypeBaseboard, 4); }
String Smbios::GetBaseboardProduct() { return stringField(kTypeBaseboard, 5); }
String Smbios::GetBaseboardVersion() { return stringField(kTypeBaseboard, 6); }
String Smbios::GetBaseboardSerialNumber() { return stringField(kTypeBaseboard, 7); }
String Smbios::GetChassisManufacturer() { return stringField(kTypeChassis, 4); }
String Smbios::GetChassisSerialNumber() { return stringField(kTypeChassis, 7); }
String Smbios::GetChassisAssetTag() { return stringField(kTypeChassis, 8); }

std::array<uint8_t, 16> Smbios::GetSystemUuid()
{
    std::array<uint8_t, kUuidBytes> uuid{};
    const uint8_t *record = GetFirst(kTypeSystem);
    // The field ends at 8 + 16, so the record must be at least 24 long; otherwise the result stays
    // all zero. The bytes are returned in stored order, without swapping.
    if (record && record[1] >= kUuidOffset + kUuidBytes)
        std::copy(record + kUuidOffset, record + kUuidOffset + kUuidBytes, uuid.begin());
    return uuid;
}

String Smbios::GetOemString(unsigned index)
{
    static const struct {
        unsigned type;
        unsigned offset;
    } kFields[] = {{kTypeOemStrings, 7}, {kTypeOemStrings, 8}, {kTypeOemIdentifier, 4}};
    // Index 0 and 1 read two strings of record 193 and index 2 one of record 195; a larger index
    // gives an empty string.
    return index < sizeof kFields / sizeof kFields[0] ? stringField(kFields[index].type, kFields[index].offset)
                                                      : String();
}

String Smbios::GetOemIdentifier()
{
    String identifier;
    // Bytes 34 12 give "!1234". A value of zero is treated as absent and gives an empty string.
    if (const uint16_t value = littleEndianAt(GetFirst(kTypeOemIdentifier), 5))
        identifier.Format("!%04X", value);
    return identifier;
}

String Smbios::GetVersionString(unsigned n)
{
    // The nth version record of key 8 takes precedence; the fixed fields of record 193 serve only
    // when there is none. GetVersionValue chooses in the same way, so string and value n come from
    // the same source.
    if (const uint8_t *record = FindVersionRecord(kVersionListKey, n))
        return String(GetString(record, byteAt(record, 6)));
    const uint8_t *oem = GetFirst(kTypeOemStrings);
    return hasOemVersion(oem, n) ? String(GetString(oem, byteAt(oem, 22 + n))) : String();
}

uint16_t Smbios::GetVersionValue(unsigned n)
{
    if (const uint8_t *record = FindVersionRecord(kVersionListKey, n))
        return bigEndianAt(record, 10);
    const uint8_t *oem = GetFirst(kTypeOemStrings);
    // Record 193 stores its values low byte first, the version records high byte first, so the two
    // branches need different readers.
    return hasOemVersion(oem, n) ? littleEndianAt(oem, 10 + 2 * n) : 0;
}

String Smbios::versionText(uint16_t key, unsigned oemOffset)
{
    // A version record that exists is final: if its string is empty, the record 193 field is not
    // tried.
    if (const uint8_t *record = FindVersionRecord(key, 0))
        return String(GetString(record, byteAt(record, 7)));
    return stringField(kTypeOemStrings, oemOffset);
}

String Smbios::GetVersionTextOfKey4()
{
    return versionText(kVersionTextKey4, 9);
}

String Smbios::GetVersionTextOfKey3()
{
    return versionText(kVersionTextKey3, 6);
}

String Smbios::GetVersionOfKey9()
{
    String version;
    // The four values are at 9, 11, 13 and 15. A field past the end of a short record prints as
    // 0000, whereas a missing record gives an empty string.
    if (const uint8_t *record = FindVersionRecord(kVersionValuesKey, 0))
        version.Format("%04x.%04x.%04x.%04x", bigEndianAt(record, 9), bigEndianAt(record, 11), bigEndianAt(record, 13),
                       bigEndianAt(record, 15));
    return version;
}

bool Smbios::IsTpmStatusBitSet(unsigned bit)
{
    // The range test comes first, since a shift by the width of int or more is undefined.
    return bit < 8 && (GetTpmStatus() >> bit & 1);
}

uint8_t Smbios::GetTpmKind()
{
    // Only the low four bits count: 0x23 gives 3.
    return byteAt(GetFirst(kTypeTpm), 6) & 0x0F;
}

bool Smbios::IsTpmKind3()
{
    return GetTpmKind() == 3;
}

bool IsTpmPresent()
{
    return g_smbios.IsTpmStatusBitSet(0);
}

bool IsTpmIndicated()
{
    // Accepts bit 0 or bit 1, so a status of 2 is indicated here but not present in IsTpmPresent.
    return g_smbios.GetTpmStatus() & 3;
}

// The common walk behind the searches below: match filters the structures of the type, and visit
// returns true to go on or false to stop. GetFirst loads the table if needed.
template <typename Match, typename Visit> void Smbios::visitMatching(unsigned type, Match match, Visit visit)
{
    for (const uint8_t *s = GetFirst(type); s; s = GetNext(s))
        if (s[0] == type && match(s) && !visit(s))
            return;
}

template <typename Visit> void Smbios::visitTagEntries(Visit visit)
{
    visitMatching(kTypeTagged, [](const uint8_t *) { return true; }, [&](const uint8_t *s) {
        // Entries of 16 bytes follow the 4-byte header. A record of length 40 has entries at 4 and
        // 20, and its last 4 bytes are ignored as incomplete.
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
                      // Skips as many matching records as instance says: with 1, the first match
                      // lowers it to 0 and the second is taken.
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
    // Either byte order of the tag is accepted. Entry bytes 41 42 43 44 are read as 0x44434241, so
    // that value and 0x41424344 both find the entry.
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
    // The string number is byte 7, so a record of length 7 or less counts as having no text.
    const char *text = record && record[1] > 7 ? GetString(record, record[7]) : "";
    // "v" + major + "." + two digits + " ": the version is characters 1 to 4.
    if (std::strlen(text) >= 6 && text[0] == 'v' && text[2] == '.' && text[5] == ' ') {
        version.Assign(text + 1, 4);
        return version;
    }
    const uint8_t *bios = GetFirst(kTypeBios);
    // Used when the text has another form. Both bytes must lie in the record, and a major number
    // of 0 or 255 counts as not given, 255 being the SMBIOS mark for an unsupported field. Bytes 2
    // and 7 give "2.07".
    if (bios && bios[1] > 21 && bios[20] >= 1 && bios[20] <= 254)
        version.Format("%d.%02d", bios[20], bios[21]);
    return version;
}

} // namespace talrix
