// SMBIOS structure tables as the platform's device file holds them after the entry point.
// Every query stays inside the table, and every string is ended inside it; every tagged entry
// and version record lies inside it and is found again by its tag or key.
#include "fuzzsupport.h"
#include "smbios.h"

#include <cstring>

// Loads the input as a table and stops when the reader refuses it. Otherwise it asks for the same
// data in several ways and checks that the answers agree: structures by type, index and handle,
// tagged entries by tag, version records by key. The typed getters come last and are held only to
// bounds on length or value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    talrix::Smbios reader(false);
    if (!reader.LoadTable(data, uint32_t(size)))
        return 0;
    for (unsigned type = 0; type < 256; ++type) {
        const uint8_t *first = reader.GetFirst(type);
        if (!first)
            continue;
        const unsigned count = reader.Count(type);
        // Indexes start at zero. With three structures of a type, Find must succeed for index 2
        // and return nothing for index 3.
        fuzz::check(count > 0 && reader.Find(type, count - 1) && !reader.Find(type, count),
                    "the count of a type matches its structures");
        size_t text = 0;
        for (unsigned number = 0; number < 4; ++number)
            text += std::strlen(reader.GetString(first, number));
        // The four lengths are added up, so strings running into each other or past their end
        // would push the sum up to the table's size.
        fuzz::check(text < size, "strings are part of the table");
        // The handle is little-endian in bytes 2 and 3: 0x34, 0x12 is 0x1234. Only some match is
        // required, as two structures may carry the same handle.
        fuzz::check(reader.FindByHandle(uint16_t(first[2] | first[3] << 8)) != nullptr, "a structure's handle finds it");
    }
    reader.GetTpmStatus();

    const talrix::Buffer entries = reader.ListTagEntries();
    // The buffer holds pointers to entries, not the entries, hence the pointer-sized step.
    for (uint64_t offset = 0; offset < entries.Length(); offset += sizeof(const uint8_t *)) {
        const uint8_t *entry = *reinterpret_cast<const uint8_t *const *>(entries.Data() + offset);
        fuzz::check(entry >= reader.GetFirst(229) && reader.GetFirst(229) && entry + 16 <= reader.GetFirst(229) + size,
                    "a tagged entry lies inside the table");
        uint32_t tag;
        // Copied rather than cast, as an entry need not be aligned for a 32-bit read.
        std::memcpy(&tag, entry, sizeof tag);
        const uint8_t *found = reader.FindTagEntry(tag);
        // Tags may repeat, and the search then gives the first, so the result may lie before this
        // entry but not after it.
        fuzz::check(found && found <= entry, "an entry's tag finds it or an earlier one");
    }
    for (const uint8_t *s = reader.GetFirst(216); s; s = reader.GetNext(s)) {
        // The key takes bytes 4 and 5, so a record shorter than 6 bytes has none.
        if (s[0] != 216 || s[1] < 6)
            continue;
        const uint16_t key = uint16_t(s[4] | s[5] << 8);
        const unsigned count = reader.CountVersionRecords(key);
        // The length is in bytes: two records give 16 where pointers take 8.
        fuzz::check(count > 0 && reader.FindAllVersionRecords(key).Length() == count * sizeof(const uint8_t *) &&
                        reader.FindVersionRecord(key, count - 1) && !reader.FindVersionRecord(key, count),
                    "the version records of a key agree");
    }
    fuzz::check(reader.GetRomVersion().Length() <= 7, "a ROM version is short");

    // The typed getters read only fields inside their records.
    const talrix::String texts[] = {
        reader.GetBiosVendor(), reader.GetBiosVersion(), reader.GetBiosReleaseDate(), reader.GetSystemManufacturer(),
        reader.GetSystemProductName(), reader.GetSystemVersion(), reader.GetSystemSerialNumber(), reader.GetSystemSku(),
        reader.GetSystemFamily(), reader.GetBaseboardManufacturer(), reader.GetBaseboardProduct(),
        reader.GetBaseboardVersion(), reader.GetBaseboardSerialNumber(), reader.GetChassisManufacturer(),
        reader.GetChassisSerialNumber(), reader.GetChassisAssetTag(), reader.GetOemString(0), reader.GetOemString(1),
        reader.GetOemString(2), reader.GetVersionString(0), reader.GetVersionString(5), reader.GetVersionTextOfKey4(),
        reader.GetVersionTextOfKey3()};
    for (const talrix::String &text : texts)
        fuzz::check(text.Length() < size, "a getter's text is part of the table");
    fuzz::check(reader.GetOemIdentifier().Length() <= 5, "an identifier is short");
    fuzz::check(reader.GetVersionOfKey9().Length() <= 19, "a key-9 version is four fields");
    fuzz::check(reader.GetTpmKind() < 16, "a module kind is four bits");
    // The results are dropped; these calls matter for the reads they make.
    reader.GetBiosMajorRelease();
    reader.GetFirmwareMinorRelease();
    reader.GetVersionValue(5);
    reader.GetSystemUuid();
    return 0;
}
