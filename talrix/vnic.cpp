/*
 * Finds the controller's network interface in the SMBIOS tables, tests whether its IPv4 service
 * accepts a TCP connection, and hands out the announced addresses, port and host name. Exists
 * walks the record and, on a match, leaves pointers into it in file-level variables. The getters
 * and the connection test read through those pointers, so Exists must have succeeded before any of
 * them is followed. ReadyToUse remembers the connection result separately, and GetStatus turns
 * both answers into one return code.
 */
#include "vnic.h"

#include "debuglog.h"
#include "smbios.h"
#include "talrixrc.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Ostrel {
namespace VNIC {

namespace {

const unsigned kTypeHostInterface = 42;
const uint8_t kNetworkHostInterface = 0x40;
const uint8_t kRedfishOverIp = 4;
const uint16_t kDefaultPort = 443;
const int kConnectTimeoutSeconds = 10;

// Offsets in the Redfish-over-IP protocol data.
enum {
    HostAddressFormat = 17,
    HostAddress = 18,
    ServiceAddressFormat = 51,
    ServiceAddress = 52,
    ServicePort = 84,
    HostNameLength = 90,
    HostName = 91,
};

// Exists sets these three together on its first match and they are not cleared again. Both
// pointers lead into the table behind g_smbios, so that table must stay in place.
const uint8_t *s_record = nullptr;
const uint8_t *s_protocol = nullptr;
uint8_t s_protocolLength = 0;
bool s_checked = false;
bool s_ready = false;

bool checkConnection()
{
    // Only IPv4 records are accepted.
    sockaddr_in address = {};
    // The record stores the port low byte first: bytes BB 01 give 0x01BB, which is 443. The
    // address bytes are already in network order and are copied as they stand.
    uint16_t port = uint16_t(s_protocol[ServicePort] | s_protocol[ServicePort + 1] << 8);
    address.sin_family = AF_INET;
    address.sin_port = htons(port ? port : kDefaultPort);
    std::memcpy(&address.sin_addr, s_protocol + ServiceAddress, 4);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // The socket is non-blocking, so a connect that can't finish at once reports EINPROGRESS and
    // the select below limits the wait.
    bool connected = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (!connected && errno == EINPROGRESS) {
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(fd, &writable);
        FD_SET(fd, &failed);
        timeval timeout = {kConnectTimeoutSeconds, 0};
        // select counts a descriptor once for each set it is in, so a socket that is both writable
        // and failed gives 2 and is taken as not connected.
        int ready = select(fd + 1, nullptr, &writable, &failed, &timeout);
        int error = 0;
        socklen_t errorLength = sizeof error;
        // Writable with no pending error: the connection stands.
        connected = ready == 1 && FD_ISSET(fd, &writable) &&
                    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) == 0 && error == 0;
    }
    close(fd);
    return connected;
}

talrix::String addressText(uint8_t formatOffset, uint8_t addressOffset)
{
    talrix::String text;
    if (Exists())
        FormatIpAddress(text, s_protocol[formatOffset], s_protocol + addressOffset);
    return text;
}

} // namespace

bool Exists()
{
    // Only a hit is remembered; after a miss the next call searches the table again.
    if (s_record)
        return true;
    const uint8_t *record = talrix::g_smbios.Find(kTypeHostInterface, 0);
    if (!record)
        return false;
    const uint8_t *recordEnd = record + record[1];
    // Interface type, data length n, n data bytes (device type first), protocol count.
    if (record[1] < 7 || record[4] != kNetworkHostInterface || record[5] <= 7 || 7 + record[5] > record[1] ||
        record[6] != 2)
        return false;
    // With 8 data bytes the count sits at offset 14, which is why the check above asks for a
    // record of at least 15 bytes.
    const uint8_t *p = record + 6 + record[5];
    unsigned count = *p++;
    for (; count && p + 2 <= recordEnd; --count) {
        uint8_t type = p[0], length = p[1];
        const uint8_t *data = p + 2;
        if (data + length > recordEnd)
            break;
        // A length above 91 puts every fixed offset, and at least one byte of name space, inside
        // the protocol data, so the getters need no range checks for them.
        if (type == kRedfishOverIp && length > HostName && data[ServiceAddressFormat] == 1) {
            s_protocol = data;
            s_protocolLength = length;
            s_record = record;
            return true;
        }
        p = data + length;
    }
    TALRIX_TRACE(TALRIX_DBG_DETAIL, "Ostrel::VNIC::Exists: No IPv4 protocol\n");
    return false;
}

bool ReadyToUse(bool recheck)
{
    if (s_checked && !recheck)
        return s_ready;
    // Set before the lookup, so a missing interface is remembered as not ready too, until a caller
    // asks for a recheck.
    s_checked = true;
    s_ready = false;
    if (!Exists())
        return false;
    TALRIX_TRACE(TALRIX_DBG_DETAIL, "Ostrel::VNIC::ReadyToUse: Checking VNIC\n");
    s_ready = checkConnection();
    TALRIX_TRACE(TALRIX_DBG_DETAIL, s_ready ? "Ostrel::VNIC::ReadyToUse: VNIC is ready\n"
                                            : "Ostrel::VNIC::ReadyToUse: Can't connect using VNIC!\n");
    return s_ready;
}

int GetStatus()
{
    if (!Exists())
        return TALRIX_RC_NotFound;
    // The first call may wait for the connection test; later ones reuse its result.
    return ReadyToUse(false) ? TALRIX_RC_Success : TALRIX_RC_NotSupported;
}

uint16_t GetPort()
{
    if (!Exists())
        return kDefaultPort;
    return uint16_t(s_protocol[ServicePort] | s_protocol[ServicePort + 1] << 8);
}

talrix::String GetAddress()
{
    return addressText(ServiceAddressFormat, ServiceAddress);
}

talrix::String GetHostAddress()
{
    return addressText(HostAddressFormat, HostAddress);
}

talrix::String GetHostName()
{
    talrix::String name;
    if (!Exists())
        return name;
    // The name may not reach past the protocol record.
    uint8_t length = std::min<uint8_t>(s_protocol[HostNameLength], uint8_t(s_protocolLength - HostName));
    // With 100 bytes of protocol data and a claimed length of 20, only 100 - 91 = 9 bytes are
    // taken.
    name.Assign(reinterpret_cast<const char *>(s_protocol + HostName), length);
    return name;
}

talrix::String GetInterfaceText()
{
    Exists();
    return talrix::String();
}

// Reads 4 bytes for format 1 and 16 for format 2, so the caller must have that many.
void FormatIpAddress(talrix::String &text, uint8_t format, const uint8_t *bytes)
{
    if (format == 1) {
        text.Format("%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
    } else if (format == 2) {
        char buffer[64];
        text.Assign(inet_ntop(AF_INET6, bytes, buffer, sizeof buffer) ? buffer : "[0::0]");
    }
}

} // namespace VNIC
} // namespace Ostrel
