/*
 * Builds SMBIOS tables in memory, writes them to the device file the reader opens, and checks
 * lookups, typed getters, version fallbacks and the network interface queries that draw on the
 * same table. Most tests create a reader of their own, so each sees the table just written. The
 * free functions share one reader per process that keeps its first table, so a test calling them
 * in this process before the last one would spoil it. Small builders produce single records, and
 * the tests join them in table order.
 */
#include "smbios.h"
#include "childprocess.h"
#include "fixture.h"
#include "loopback.h"
#include "vnic.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

const char kTableFile[] = "/vmfs/devices/char/mem/smbios";

// The second byte is the record's length, header included but strings left out. The strings
// follow, each with its own zero, and one more zero closes the record; without strings two zeros
// are still needed. The length is cut to 8 bits, so formatted parts over 251 bytes announce less
// than they hold.
QByteArray structure(uint8_t type, uint16_t handle, const QByteArray &formatted, const QList<QByteArray> &strings = {})
{
    QByteArray s;
    s += char(type);
    s += char(4 + formatted.size());
    s += char(handle & 0xFF);
    s += char(handle >> 8);
    s += formatted;
    for (const QByteArray &text : strings)
        s += text + '\0';
    if (strings.isEmpty())
        s += '\0';
    return s + '\0';
}

// The end mark is an ordinary record of 6 bytes: a 4-byte header and two zeros. Lookups can find
// it by type 127 or by handle 0xFFFF.
QByteArray endOfTable()
{
    return structure(127, 0xFFFF, QByteArray());
}

// The device file: a 31-byte entry point, then the table.
void writeTable(const QByteArray &table)
{
    writeTestFile(kTableFile, QByteArray(31, '_') + table);
}

TEST(Smbios, FileSizesOutsideTheLimitsGiveNoTable)
{
    struct Case {
        int tableBytes;
        // The limit applies to the whole file, including the 31 bytes in front of the table: 65535
        // bytes still load and 65536 do not. A table of 0 or 1 bytes cannot hold a record header.
        bool loaded;
    } cases[] = {{0, false}, {1, false}, {65535 - 31, true}, {65536 - 31, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tableBytes);
        QByteArray table = structure(1, 1, QByteArray(4, 0));
        // A filler record costs 6 bytes besides its formatted part, a 4-byte header and two zeros.
        // For 65504 table bytes the first record takes 10, so 65488 bytes of filler remain. The
        // filler's length byte then says only 212, and the rest reads as one long string up to the
        // closing zeros.
        if (c.tableBytes > table.size())
            table += structure(126, 2, QByteArray(c.tableBytes - table.size() - 6, 'i'));
        else
            table = table.left(c.tableBytes);
        ASSERT_EQ(table.size(), c.tableBytes);
        writeTable(table);
        talrix::Smbios reader(false);
        EXPECT_EQ(reader.EnsureLoaded(), c.loaded);
        EXPECT_EQ(reader.GetFirst(1) != nullptr, c.loaded);
    }
    QFile::remove(kTableFile);
    // With the file gone, lookups must answer null instead of touching a table that was not read.
    talrix::Smbios reader(true);
    EXPECT_FALSE(reader.EnsureLoaded());
    EXPECT_EQ(reader.GetFirst(1), nullptr);
}

TEST(Smbios, LookupsByTypeInstanceHandleAndString)
{
    writeTable(structure(0, 0x10, QByteArray(14, 0), {"Vendor", "1.40"}) + structure(17, 0x20, QByteArray(2, 0)) +
               structure(17, 0x21, QByteArray(2, 0), {"DIMM"}) + endOfTable());
    talrix::Smbios reader(true);
    const uint8_t *bios = reader.GetFirst(0);
    ASSERT_NE(bios, nullptr);
    EXPECT_STREQ(reader.GetString(bios, 1), "Vendor");
    EXPECT_STREQ(reader.GetString(bios, 2), "1.40");
    // String numbers start at 1. Number 0 means no string, and a number past the last one gives an
    // empty text too, so callers need no null check here.
    EXPECT_STREQ(reader.GetString(bios, 0), "");
    EXPECT_STREQ(reader.GetString(bios, 5), "");
    // Types are compared at full width: cut to a byte, 256 would become 0 and find the BIOS
    // record.
    EXPECT_EQ(reader.GetFirst(256), nullptr);
    EXPECT_EQ(reader.Count(17), 2u);
    // Instances count from 0 in table order, so instance 1 of type 17 is the second such record,
    // the one with handle 0x21.
    EXPECT_EQ(reader.Find(17, 1), reader.FindByHandle(0x21));
    EXPECT_STREQ(reader.GetString(reader.Find(17, 1), 1), "DIMM");
    // The first type 17 record has no strings, and the search must stop at its closing zeros
    // instead of running on to the next record's text.
    EXPECT_STREQ(reader.GetString(reader.Find(17, 0), 1), "");
    EXPECT_EQ(reader.Find(17, 2), nullptr);
    EXPECT_EQ(reader.GetNext(reader.GetFirst(127)), nullptr);
    EXPECT_EQ(reader.FindByHandle(0x99), nullptr);
}

TEST(Smbios, ShortAndUnterminatedRecordsAreNotReadPast)
{
    struct Case {
        const char *name;
        QByteArray table;
        uint8_t tpmStatus;
    } cases[] = {
        {"status bit", structure(224, 1, QByteArray("\x01\x00\x05", 3)) + endOfTable(), 1},
        {"record without its status byte", structure(224, 1, QByteArray()) + endOfTable(), 0},
        {"formatted part past the end", QByteArray("\xe0\x20\x01\x00\x01", 5), 0},
        {"strings without their terminating zeros",
         structure(2, 1, QByteArray(2, 0)) + QByteArray("\xe0\x05\x02\x00\x01xx", 7), 1},
        {"length below the header", QByteArray("\xe0\x02\x01\x00\x01\x00\x00", 7), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeTable(c.table);
        talrix::Smbios reader(true);
        EXPECT_EQ(reader.GetTpmStatus(), c.tpmStatus);
        // The walk starts at handle 1, which is the damaged record or, in the fourth case, the one
        // before it, so stepping onto a damaged record is covered as well.
        for (const uint8_t *s = reader.FindByHandle(1); s; s = reader.GetNext(s))
            reader.GetString(s, 1); // walks and string reads stay inside the copy (checked by the sanitizer build)
    }
    // An unterminated string at the end of the table is not handed out.
    writeTable(structure(1, 1, QByteArray(2, 0)).left(8) + "abc");
    talrix::Smbios reader(true);
    EXPECT_STREQ(reader.GetString(reader.GetFirst(1), 1), "");
}

QByteArray versionRecord(uint16_t key, uint16_t handle, const QList<QByteArray> &strings = {"model", "rom"})
{
    // 4 key, 6 and 7 string numbers, then four values.
    return structure(216, handle, QByteArray(1, char(key)) + char(key >> 8) + "\x01\x02" + QByteArray(8, 0), strings);
}

// Tagged entries: 16 bytes each, the 4-byte tag first.
QByteArray taggedRecord(uint16_t handle, const QList<QByteArray> &tags)
{
    QByteArray entries;
    for (const QByteArray &tag : tags)
        entries += tag + QByteArray(12, char(entries.size() / 16 + 1));
    return structure(229, handle, entries + "xx"); // a partial entry at the end is not one
}

// The reader returns its lists as a buffer of record pointers. Its length counts bytes, so the
// loop advances by the size of a pointer. The pointers lead into the reader's table and can be
// compared with what the other lookups return.
QList<const uint8_t *> pointers(const talrix::Buffer &array)
{
    QList<const uint8_t *> list;
    for (uint64_t offset = 0; offset < array.Length(); offset += sizeof(const uint8_t *))
        list << *reinterpret_cast<const uint8_t *const *>(array.Data() + offset);
    return list;
}

TEST(Smbios, AllOfATypeVersionRecordsAndTaggedEntries)
{
    // Records of other types stand between the version records, so counting has to skip them. The
    // record with handle 0x33 is 5 bytes long and holds only the low half of its 16-bit key; its
    // byte of 1 must not make it a record of key 1.
    writeTable(structure(17, 0x20, QByteArray(2, 0)) + versionRecord(1, 0x30) + structure(17, 0x21, QByteArray(2, 0)) +
               versionRecord(8, 0x31) + versionRecord(1, 0x32) + structure(216, 0x33, QByteArray(1, 1)) +
               taggedRecord(0x40, {"ABCD", "WXYZ"}) + taggedRecord(0x41, {"DCBA"}) + endOfTable());
    talrix::Smbios reader(true);
    EXPECT_EQ(pointers(reader.FindAll(17)), (QList<const uint8_t *>{reader.Find(17, 0), reader.Find(17, 1)}));
    EXPECT_EQ(reader.FindAll(18).Length(), 0u);

    EXPECT_EQ(reader.CountVersionRecords(1), 2u) << "a record too short for its key is none";
    EXPECT_EQ(reader.CountVersionRecords(8), 1u);
    EXPECT_EQ(reader.CountVersionRecords(2), 0u);
    EXPECT_EQ(reader.FindVersionRecord(1, 1), reader.FindByHandle(0x32));
    EXPECT_EQ(reader.FindVersionRecord(1, 2), nullptr);
    EXPECT_EQ(pointers(reader.FindAllVersionRecords(1)),
              (QList<const uint8_t *>{reader.FindByHandle(0x30), reader.FindByHandle(0x32)}));

    const QList<const uint8_t *> entries = pointers(reader.ListTagEntries());
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0], reader.FindByHandle(0x40) + 4);
    // The second entry begins 16 bytes after the first, at 4 + 16 = 20 from the start of its
    // record.
    EXPECT_EQ(entries[1], reader.FindByHandle(0x40) + 20);
    EXPECT_EQ(entries[2], reader.FindByHandle(0x41) + 4);
    // The tag as a little-endian number: ABCD becomes 0x44434241.
    const uint32_t abcd = 'A' | 'B' << 8 | 'C' << 16 | uint32_t('D') << 24;
    EXPECT_EQ(reader.FindTagEntry(abcd), entries[0]);
    // Swapped, the number spells DCBA, which is also the exact tag of the entry in record 0x41.
    // The entry in record 0x40 still wins, because it comes first in the table.
    EXPECT_EQ(reader.FindTagEntry(__builtin_bswap32(abcd)), entries[0]) << "either byte order; the first entry wins";
    EXPECT_EQ(reader.FindTagEntry('W' | 'X' << 8 | 'Y' << 16 | uint32_t('Z') << 24), entries[1]);
    EXPECT_EQ(reader.FindTagEntry(0x78780303), nullptr);
}

TEST(Smbios, RomVersionFromTheVersionRecordElseTheBiosRelease)
{
    // The release numbers sit at offsets 20 and 21, after 16 zero bytes and the header: 1 and
    // 0x28, which is 40, give 1.40.
    const QByteArray bios140 = structure(0, 1, QByteArray(16, 0) + "\x01\x28\x00\x00");
    struct Case {
        const char *name;
        QByteArray table;
        const char *version;
    } cases[] = {
        {"version record", versionRecord(1, 2, {"m", "v2.10 (07/21/2024)"}) + bios140, "2.10"},
        {"model code first", versionRecord(1, 2, {"m", "U30 v1.40 (01/01/2024)"}) + bios140, "1.40"},
        {"no blank after it", versionRecord(1, 2, {"m", "v1.40"}) + structure(0, 1, QByteArray(16, 0) + "\x02\x05\x00\x00"), "2.05"},
        {"release 255", structure(0, 1, QByteArray(16, 0) + "\xff\x01\x00\x00"), ""},
        {"BIOS record too short", structure(0, 1, QByteArray(17, 1)), ""},
        {"neither", structure(1, 1, QByteArray(4, 0)), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeTable(c.table + endOfTable());
        talrix::Smbios reader(true);
        EXPECT_STREQ(reader.GetRomVersion().Text(), c.version);
    }
}

TEST(Smbios, TrustedModuleIndicatedByEitherOfItsFirstBits)
{
    // Bit 0 alone decides whether the module is present, while bit 0 or bit 1 makes it indicated.
    // Status 2 is therefore indicated but not present, and bit 2 counts for neither.
    for (const auto &[status, present, indicated] :
         {std::tuple<char, int, int>{0, 0, 0}, {1, 1, 1}, {2, 0, 1}, {4, 0, 0}}) {
        SCOPED_TRACE(int(status));
        writeTable(structure(224, 1, QByteArray(1, status) + '\0') + endOfTable());
        // The free functions ask the process's reader, which keeps the first table it read.
        EXPECT_EQ(runInChild([] { return talrix::IsTpmPresent() * 10 + talrix::IsTpmIndicated(); }),
                  present * 10 + indicated);
    }
}

// A structure of the given length whose formatted bytes are set at their offsets from its start.
QByteArray record(uint8_t type, uint8_t length, const QList<std::pair<int, int>> &bytes,
                  const QList<QByteArray> &strings = {})
{
    QByteArray formatted(length - 4, 0);
    // Offsets count from the record's start as in the getters, so the 4 header bytes are taken
    // off. They must lie between 4 and length - 1; bytes not named stay zero, which for a string
    // number means no string.
    for (const auto &[offset, value] : bytes)
        formatted[offset - 4] = char(value);
    return structure(type, 0x100 + type, formatted, strings);
}

// The tables the getters read: every record, none of the version records (the OEM fallbacks),
// records too short for their later fields, and no records at all.
QByteArray fullTable(bool withVersionRecords)
{
    QList<std::pair<int, int>> uuid;
    for (int i = 0; i < 16; ++i)
        uuid << std::pair<int, int>{8 + i, 0xA0 + i};
    QByteArray table =
        record(0, 24, {{4, 1}, {5, 2}, {8, 3}, {20, 2}, {21, 10}, {22, 3}, {23, 5}}, {"Vendor", "B1.2", "07/21/2024"}) +
        record(1, 27, uuid + QList<std::pair<int, int>>{{4, 1}, {5, 2}, {6, 3}, {7, 4}, {25, 5}, {26, 6}},
               {"Maker", "Product", "SysVer", "SN123", "SKU9", "Fam"}) +
        record(2, 8, {{4, 1}, {5, 2}, {6, 3}, {7, 4}}, {"BMaker", "Board", "BVer", "BSN"}) +
        record(3, 9, {{4, 1}, {7, 2}, {8, 3}}, {"CMaker", "CSN", "Asset"}) +
        record(193, 28,
               {{6, 1}, {7, 2}, {8, 3}, {9, 4}, {10, 0x34}, {11, 0x12}, {20, 0x78}, {21, 0x56}, {22, 5}, {27, 6}},
               {"k3", "o0", "o1", "k4", "v0", "v5"}) +
        record(195, 7, {{4, 1}, {5, 0xEF}, {6, 0xBE}}, {"o2"}) +
        record(224, 7, {{4, 0x0A}, {6, 0xF3}});
    if (withVersionRecords)
        table += record(216, 17, {{4, 8}, {6, 1}, {10, 0xAB}, {11, 0xCD}}, {"list0"}) +
                 record(216, 17, {{4, 8}, {6, 1}, {11, 7}}, {"list1"}) + record(216, 8, {{4, 4}, {7, 1}}, {"text4"}) +
                 record(216, 8, {{4, 3}, {7, 1}}, {"text3"}) +
                 record(216, 17, {{4, 9}, {10, 1}, {12, 2}, {14, 3}, {15, 0xFF}, {16, 0xFE}});
    return table + endOfTable();
}

// Each record ends just before a field some getter needs. The system record has 23 bytes, one
// short of the UUID at 8 to 23, so the UUID reads as zeros rather than in part. The type 193
// record lacks offset 27; its version fields are then ignored although offsets 10 and 22 are
// present, while its OEM string 0 still counts. The type 195 record has half of its identifier,
// which gives none.
QByteArray shortTable()
{
    return record(0, 22, {{4, 1}, {20, 2}, {21, 10}}, {"Vendor"}) + record(1, 23, {{4, 1}, {8, 0xA0}}, {"Maker"}) +
           record(193, 27, {{7, 1}, {10, 0x34}, {22, 1}}, {"o0"}) + record(195, 6, {{4, 1}, {5, 0xEF}}, {"o2"}) +
           record(224, 6, {{4, 1}}) + endOfTable();
}

std::string text(const talrix::String &s)
{
    return s.Text();
}

TEST(Smbios, TypedGettersReadTheirRecordsAndFallBack)
{
    using Getter = std::function<std::string(talrix::Smbios &)>;
    // These wrap a getter so that its result comes back as text, whatever its type. All rows then
    // fit one table and one comparison.
    auto number = [](auto get) { return Getter([get](talrix::Smbios &r) { return std::to_string(get(r)); }); };
    auto string = [](auto get) { return Getter([get](talrix::Smbios &r) { return text(get(r)); }); };
    const std::string zeroUuid(32, '0');
    struct Row {
        const char *name;
        Getter get;
        // The expected texts, one for each table, in the order of the tables below; the two must
        // be kept in step.
        std::string full, oemFallback, shortRecords, empty;
    };
    const std::vector<Row> rows = {
        {"BIOS vendor", string([](auto &r) { return r.GetBiosVendor(); }), "Vendor", "Vendor", "Vendor", ""},
        {"BIOS version", string([](auto &r) { return r.GetBiosVersion(); }), "B1.2", "B1.2", "", ""},
        {"BIOS date", string([](auto &r) { return r.GetBiosReleaseDate(); }), "07/21/2024", "07/21/2024", "", ""},
        {"BIOS major", number([](auto &r) { return r.GetBiosMajorRelease(); }), "2", "2", "2", "0"},
        {"BIOS minor", number([](auto &r) { return r.GetBiosMinorRelease(); }), "10", "10", "10", "0"},
        {"firmware major", number([](auto &r) { return r.GetFirmwareMajorRelease(); }), "3", "3", "0", "0"},
        {"firmware minor", number([](auto &r) { return r.GetFirmwareMinorRelease(); }), "5", "5", "0", "0"},
        {"system maker", string([](auto &r) { return r.GetSystemManufacturer(); }), "Maker", "Maker", "Maker", ""},
        {"system product", string([](auto &r) { return r.GetSystemProductName(); }), "Product", "Product", "", ""},
        {"system version", string([](auto &r) { return r.GetSystemVersion(); }), "SysVer", "SysVer", "", ""},
        {"system serial", string([](auto &r) { return r.GetSystemSerialNumber(); }), "SN123", "SN123", "", ""},
        {"system SKU", string([](auto &r) { return r.GetSystemSku(); }), "SKU9", "SKU9", "", ""},
        {"system family", string([](auto &r) { return r.GetSystemFamily(); }), "Fam", "Fam", "", ""},
        {"system UUID",
         [](talrix::Smbios &r) {
             std::string hex;
             char digits[3];
             for (uint8_t byte : r.GetSystemUuid()) {
                 std::snprintf(digits, sizeof digits, "%02x", byte);
                 hex += digits;
             }
             return hex;
         },
         "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", zeroUuid, zeroUuid},
        {"board maker", string([](auto &r) { return r.GetBaseboardManufacturer(); }), "BMaker", "BMaker", "", ""},
        {"board product", string([](auto &r) { return r.GetBaseboardProduct(); }), "Board", "Board", "", ""},
        {"board version", string([](auto &r) { return r.GetBaseboardVersion(); }), "BVer", "BVer", "", ""},
        {"board serial", string([](auto &r) { return r.GetBaseboardSerialNumber(); }), "BSN", "BSN", "", ""},
        {"chassis maker", string([](auto &r) { return r.GetChassisManufacturer(); }), "CMaker", "CMaker", "", ""},
        {"chassis serial", string([](auto &r) { return r.GetChassisSerialNumber(); }), "CSN", "CSN", "", ""},
        {"chassis asset tag", string([](auto &r) { return r.GetChassisAssetTag(); }), "Asset", "Asset", "", ""},
        {"OEM string 0", string([](auto &r) { return r.GetOemString(0); }), "o0", "o0", "o0", ""},
        {"OEM string 1", string([](auto &r) { return r.GetOemString(1); }), "o1", "o1", "", ""},
        {"OEM string 2", string([](auto &r) { return r.GetOemString(2); }), "o2", "o2", "o2", ""},
        {"OEM string 3", string([](auto &r) { return r.GetOemString(3); }), "", "", "", ""},
        {"OEM identifier", string([](auto &r) { return r.GetOemIdentifier(); }), "!BEEF", "!BEEF", "", ""},
        {"version string 0", string([](auto &r) { return r.GetVersionString(0); }), "list0", "v0", "", ""},
        {"version string 1", string([](auto &r) { return r.GetVersionString(1); }), "list1", "", "", ""},
        {"version string 5", string([](auto &r) { return r.GetVersionString(5); }), "v5", "v5", "", ""},
        {"version string 6", string([](auto &r) { return r.GetVersionString(6); }), "", "", "", ""},
        {"version value 0", number([](auto &r) { return r.GetVersionValue(0); }), "43981", "4660", "0", "0"},
        {"version value 1", number([](auto &r) { return r.GetVersionValue(1); }), "7", "0", "0", "0"},
        {"version value 5", number([](auto &r) { return r.GetVersionValue(5); }), "22136", "22136", "0", "0"},
        {"version value 6", number([](auto &r) { return r.GetVersionValue(6); }), "0", "0", "0", "0"},
        {"version text of key 4", string([](auto &r) { return r.GetVersionTextOfKey4(); }), "text4", "k4", "", ""},
        {"version text of key 3", string([](auto &r) { return r.GetVersionTextOfKey3(); }), "text3", "k3", "", ""},
        {"version of key 9", string([](auto &r) { return r.GetVersionOfKey9(); }), "0001.0002.0003.fffe", "", "", ""},
        {"module bit 0", number([](auto &r) { return r.IsTpmStatusBitSet(0); }), "0", "0", "1", "0"},
        {"module bit 1", number([](auto &r) { return r.IsTpmStatusBitSet(1); }), "1", "1", "0", "0"},
        {"module bit 2", number([](auto &r) { return r.IsTpmStatusBitSet(2); }), "0", "0", "0", "0"},
        {"module bit 3", number([](auto &r) { return r.IsTpmStatusBitSet(3); }), "1", "1", "0", "0"},
        {"module kind", number([](auto &r) { return r.GetTpmKind(); }), "3", "3", "0", "0"},
        {"module kind is 3", number([](auto &r) { return r.IsTpmKind3(); }), "1", "1", "0", "0"},
    };
    // The order here must match the columns of the rows and the expected array in the loop. The
    // second table lacks the version records, so index 0 falls back to the type 193 record while
    // index 1 has nothing to fall back to.
    const std::pair<const char *, QByteArray> tables[] = {
        {"full", fullTable(true)}, {"OEM fallback", fullTable(false)}, {"short records", shortTable()},
        {"empty", endOfTable()}};
    for (size_t column = 0; column < 4; ++column) {
        SCOPED_TRACE(tables[column].first);
        writeTable(tables[column].second);
        talrix::Smbios reader(true);
        for (const Row &row : rows) {
            const std::string expected[] = {row.full, row.oemFallback, row.shortRecords, row.empty};
            EXPECT_EQ(row.get(reader), expected[column]) << row.name;
        }
    }
}

TEST(Smbios, TableGivenInMemory)
{
    const QByteArray table = structure(0, 0x10, QByteArray(14, 0), {"Vendor"}) + endOfTable();
    const auto *bytes = reinterpret_cast<const uint8_t *>(table.constData());
    talrix::Smbios reader(false);
    // A table given in memory starts directly with its first record, without the 31-byte entry
    // point the file has.
    ASSERT_TRUE(reader.LoadTable(bytes, uint32_t(table.size())));
    EXPECT_STREQ(reader.GetString(reader.GetFirst(0), 1), "Vendor");
    EXPECT_EQ(reader.FindByHandle(0xFFFF), reader.GetFirst(127));
    EXPECT_FALSE(reader.LoadTable(bytes, 3)); // shorter than one header
}

TEST(Vnic, FormatsAddresses)
{
    const uint8_t v4[16] = {192, 168, 1, 20};
    const uint8_t v6[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    talrix::String text("kept");
    // Kind 1 is IPv4 and uses the first four bytes, kind 2 is IPv6 in its shortened form. An
    // unknown kind must leave the text as it was.
    Ostrel::VNIC::FormatIpAddress(text, 3, v4);
    EXPECT_STREQ(text.Text(), "kept");
    Ostrel::VNIC::FormatIpAddress(text, 1, v4);
    EXPECT_STREQ(text.Text(), "192.168.1.20");
    Ostrel::VNIC::FormatIpAddress(text, 2, v6);
    EXPECT_STREQ(text.Text(), "fe80::1");
}

// A Redfish-over-IP protocol record: IPv4 (format 1) or IPv6 (format 2) at 127.0.0.1.
QByteArray redfishProtocol(uint8_t format, uint16_t port, const QByteArray &hostName)
{
    // The fixed part takes 91 bytes: the host's address format at 17 and address at 18, the
    // service's at 51 and 52, the port at 84 with its low byte first, and the host name's length
    // at 90. The host is 127.0.0.2. A length byte precedes the data, so a host name can have at
    // most 164 characters.
    QByteArray data(91, 0);
    data[17] = 1;
    data[18] = char(127);
    data[21] = 2;
    data[51] = char(format);
    data[52] = char(127);
    data[55] = 1;
    data[84] = char(port & 0xFF);
    data[85] = char(port >> 8);
    data[90] = char(hostName.size());
    data += hostName;
    return QByteArray(1, 4) + char(data.size()) + data;
}

// The process's reader: the tests below share one table, loaded at the first query.
TEST(Vnic, AcceptsTheIpv4RedfishServiceAndTestsItsPort)
{
    QFile::remove(kTableFile);
    // This query fails for want of a file, and the failure must not be remembered: the same call
    // after the table is written has to load it.
    EXPECT_FALSE(talrix::IsTpmPresent()) << "no table yet";
    uint16_t port = 0;
    // The listener comes first because its port number goes into the protocol records.
    const int listener = listenOnLoopback(port);
    ASSERT_GE(listener, 0);

    QByteArray interface("\x40\x08\x02\x00\x00\x00\x00\x00\x00\x00", 10); // type, n = 8, device type 2
    // A count of 2, then the records, the IPv6 one first so that taking simply the first record
    // would show. With header and interface part the structure is 4 + 10 + 1 + 95 + 99 = 209 bytes
    // long, which still fits its length byte.
    QByteArray protocols = QByteArray(1, 2) + redfishProtocol(2, port, "v6") + redfishProtocol(1, port, "ostrel");
    writeTable(structure(224, 1, QByteArray("\x01\x00\x03", 3)) + structure(42, 2, interface + protocols) +
               endOfTable());
    EXPECT_TRUE(talrix::IsTpmPresent());
    ASSERT_TRUE(Ostrel::VNIC::Exists());
    EXPECT_STREQ(Ostrel::VNIC::GetAddress().Text(), "127.0.0.1");
    EXPECT_STREQ(Ostrel::VNIC::GetHostAddress().Text(), "127.0.0.2");
    EXPECT_STREQ(Ostrel::VNIC::GetHostName().Text(), "ostrel") << "the IPv6 record is passed over";
    EXPECT_STREQ(Ostrel::VNIC::GetInterfaceText().Text(), "");
    EXPECT_EQ(Ostrel::VNIC::GetPort(), port);
    EXPECT_TRUE(Ostrel::VNIC::ReadyToUse(false));
    EXPECT_EQ(Ostrel::VNIC::GetStatus(), 0);
    close(listener);
    EXPECT_TRUE(Ostrel::VNIC::ReadyToUse(false)) << "the answer is kept";
    // Passing true tests the port again. The listener is closed by now, so the stored answer is
    // replaced and the status becomes -4.
    EXPECT_FALSE(Ostrel::VNIC::ReadyToUse(true));
    EXPECT_EQ(Ostrel::VNIC::GetStatus(), -4);
}

} // namespace
