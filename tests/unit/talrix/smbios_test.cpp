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

#include <tuple>

namespace {

const char kTableFile[] = "/vmfs/devices/char/mem/smbios";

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
        bool loaded;
    } cases[] = {{0, false}, {1, false}, {65535 - 31, true}, {65536 - 31, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tableBytes);
        QByteArray table = structure(1, 1, QByteArray(4, 0));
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
    EXPECT_STREQ(reader.GetString(bios, 0), "");
    EXPECT_STREQ(reader.GetString(bios, 5), "");
    EXPECT_EQ(reader.GetFirst(256), nullptr);
    EXPECT_EQ(reader.Count(17), 2u);
    EXPECT_EQ(reader.Find(17, 1), reader.FindByHandle(0x21));
    EXPECT_STREQ(reader.GetString(reader.Find(17, 1), 1), "DIMM");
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

QList<const uint8_t *> pointers(const talrix::Buffer &array)
{
    QList<const uint8_t *> list;
    for (uint64_t offset = 0; offset < array.Length(); offset += sizeof(const uint8_t *))
        list << *reinterpret_cast<const uint8_t *const *>(array.Data() + offset);
    return list;
}

TEST(Smbios, AllOfATypeVersionRecordsAndTaggedEntries)
{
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
    EXPECT_EQ(entries[1], reader.FindByHandle(0x40) + 20);
    EXPECT_EQ(entries[2], reader.FindByHandle(0x41) + 4);
    const uint32_t abcd = 'A' | 'B' << 8 | 'C' << 16 | uint32_t('D') << 24;
    EXPECT_EQ(reader.FindTagEntry(abcd), entries[0]);
    EXPECT_EQ(reader.FindTagEntry(__builtin_bswap32(abcd)), entries[0]) << "either byte order; the first entry wins";
    EXPECT_EQ(reader.FindTagEntry('W' | 'X' << 8 | 'Y' << 16 | uint32_t('Z') << 24), entries[1]);
    EXPECT_EQ(reader.FindTagEntry(0x78780303), nullptr);
}

TEST(Smbios, RomVersionFromTheVersionRecordElseTheBiosRelease)
{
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
    for (const auto &[status, present, indicated] :
         {std::tuple<char, int, int>{0, 0, 0}, {1, 1, 1}, {2, 0, 1}, {4, 0, 0}}) {
        SCOPED_TRACE(int(status));
        writeTable(structure(224, 1, QByteArray(1, status) + '\0') + endOfTable());
        // The free functions ask the process's reader, which keeps the first table it read.
        EXPECT_EQ(runInChild([] { return talrix::IsTpmPresent() * 10 + talrix::IsTpmIndicated(); }),
                  present * 10 + indicated);
    }
}

TEST(Smbios, TableGivenInMemory)
{
    const QByteArray table = structure(0, 0x10, QByteArray(14, 0), {"Vendor"}) + endOfTable();
    const auto *bytes = reinterpret_cast<const uint8_t *>(table.constData());
    talrix::Smbios reader(false);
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
    EXPECT_FALSE(talrix::IsTpmPresent()) << "no table yet";
    uint16_t port = 0;
    const int listener = listenOnLoopback(port);
    ASSERT_GE(listener, 0);

    QByteArray interface("\x40\x08\x02\x00\x00\x00\x00\x00\x00\x00", 10); // type, n = 8, device type 2
    QByteArray protocols = QByteArray(1, 2) + redfishProtocol(2, port, "v6") + redfishProtocol(1, port, "ostrel");
    writeTable(structure(224, 1, QByteArray("\x01\x00\x03", 3)) + structure(42, 2, interface + protocols) +
               endOfTable());
    EXPECT_TRUE(talrix::IsTpmPresent());
    ASSERT_TRUE(Ostrel::VNIC::Exists());
    EXPECT_STREQ(Ostrel::VNIC::GetAddress().Text(), "127.0.0.1");
    EXPECT_STREQ(Ostrel::VNIC::GetHostAddress().Text(), "127.0.0.2");
    EXPECT_STREQ(Ostrel::VNIC::GetHostName().Text(), "ostrel") << "the IPv6 record is passed over";
    EXPECT_EQ(Ostrel::VNIC::GetPort(), port);
    EXPECT_TRUE(Ostrel::VNIC::ReadyToUse(false));
    EXPECT_EQ(Ostrel::VNIC::GetStatus(), 0);
    close(listener);
    EXPECT_TRUE(Ostrel::VNIC::ReadyToUse(false)) << "the answer is kept";
    EXPECT_FALSE(Ostrel::VNIC::ReadyToUse(true));
    EXPECT_EQ(Ostrel::VNIC::GetStatus(), -4);
}

} // namespace
