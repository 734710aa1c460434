#include "smbios.h"
#include "fixture.h"
#include "loopback.h"
#include "vnic.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <unistd.h>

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
