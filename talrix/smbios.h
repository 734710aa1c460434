#pragma once

#include "talrixbuffer.h"
#include "talrixstring.h"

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
