#pragma once

#include "talrixbuffer.h"
#include "talrixstring.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace talrix {

// Reader of the host's SMBIOS structure table, loaded from the platform's
// device file on first use. Structures are pointers into the reader's copy:
// byte 0 type, byte 1 formatted length, bytes 2-3 handle, then the string set.
class Smbios
{
public:
    explicit Smbios(bool load);
    ~Smbios();
    Smbios(const Smbios &) = delete;
    Smbios &operator=(const Smbios &) = delete;

    // True when structures are known; a missing table is looked for again at every query.
    bool EnsureLoaded();
    // A table given in memory (the structures without the entry point) instead of the file's.
    bool LoadTable(const uint8_t *table, uint32_t length);
    const uint8_t *GetFirst(unsigned type);
    const uint8_t *GetNext(const uint8_t *structure) const;
    // The instance-th structure of the type, counted from 0.
    const uint8_t *Find(unsigned type, unsigned instance);
    unsigned Count(unsigned type);
    // Every structure of the type, as an array of structure pointers.
    Buffer FindAll(unsigned type);
    const uint8_t *FindByHandle(uint16_t handle);
    // The same over the version records (type 216) whose key names the version kind.
    const uint8_t *FindVersionRecord(uint16_t key, unsigned instance);
    unsigned CountVersionRecords(uint16_t key);
    Buffer FindAllVersionRecords(uint16_t key);
    // The first 16-byte tagged entry (type 229) whose tag equals the value in either byte order.
    const uint8_t *FindTagEntry(uint32_t tag);
    // Every tagged entry, as an array of entry pointers.
    Buffer ListTagEntries();
    // The system ROM version: of the key-1 version record, else of the BIOS release; "" without either.
    String GetRomVersion();
    // String number (from 1) of the structure's string set; "" when there is none.
    const char *GetString(const uint8_t *structure, unsigned number) const;
    // Status bits of the trusted-platform-module record; 0 without one.
    uint8_t GetTpmStatus();

    // Typed getters: each reads instance 0 of its record and answers "" or 0 when the record,
    // the field or the string is missing.
    String GetBiosVendor();
    String GetBiosVersion();
    String GetBiosReleaseDate();
    uint8_t GetBiosMajorRelease();
    uint8_t GetBiosMinorRelease();
    uint8_t GetFirmwareMajorRelease();
    uint8_t GetFirmwareMinorRelease();
    String GetSystemManufacturer();
    String GetSystemProductName();
    String GetSystemVersion();
    String GetSystemSerialNumber();
    String GetSystemSku();
    String GetSystemFamily();
    // 16 zero bytes without the record.
    std::array<uint8_t, 16> GetSystemUuid();
    String GetBaseboardManufacturer();
    String GetBaseboardProduct();
    String GetBaseboardVersion();
    String GetBaseboardSerialNumber();
    String GetChassisManufacturer();
    String GetChassisSerialNumber();
    String GetChassisAssetTag();
    // The maker's texts: 0 and 1 of record 193, 2 of record 195.
    String GetOemString(unsigned index);
    // "!" and four hex digits of the value in record 195; "" when it is 0.
    String GetOemIdentifier();
    // Of the n-th version record of key 8, else (n up to 5) of record 193.
    String GetVersionString(unsigned n);
    uint16_t GetVersionValue(unsigned n);
    // Of the version record of that key, else of record 193.
    String GetVersionTextOfKey4();
    String GetVersionTextOfKey3();
    // The four values of the version record of key 9 as hex fields joined by "."; "" without it.
    String GetVersionOfKey9();
    bool IsTpmStatusBitSet(unsigned bit);
    // The module kind of the trusted-platform-module record (its low four bits).
    uint8_t GetTpmKind();
    bool IsTpmKind3();

private:
    // Calls visit with each structure of the type that matches until it returns false.
    template <typename Match, typename Visit> void visitMatching(unsigned type, Match match, Visit visit);
    template <typename Visit> void visitTagEntries(Visit visit);
    bool load();
    // Indexes the table held; true when it has structures.
    bool index();
    // A structure whose formatted part lies inside the table.
    bool complete(const uint8_t *structure) const;
    const uint8_t *end() const { return m_table + m_length; }
    // The string whose number stands at that offset of instance 0 of the type.
    String stringField(unsigned type, unsigned offset);
    // The text of the version record of that key, else the string at that offset of record 193.
    String versionText(uint16_t key, unsigned oemOffset);


    std::mutex m_lock;
    uint8_t *m_table = nullptr;
    uint32_t m_length = 0;
    std::atomic<uint32_t> m_count{0};
    const uint8_t **m_index = nullptr;
};

// The process's reader.
extern Smbios g_smbios;

// The controller reports a trusted platform module.
bool IsTpmPresent();
// The trusted-platform-module record sets either of its first two status bits.
bool IsTpmIndicated();

} // namespace talrix
