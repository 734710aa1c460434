/*
 * Carries Redfish requests as HTTP text over the local channel to the controller instead of a
 * network connection. A transaction opens the channel if needed, offers the channel's session key
 * as the client's token, sends the request as one block and parses the block that comes back.
 * Login is satisfied by such a token and otherwise falls back to the base class. The channel
 * holder is either lent by the caller or the object's own, and only its own is ever closed here.
 */
#include "localtransport.h"

#include "debuglog.h"
#include "ostrelblob.h"
#include "redfishclient.h"
#include "talrixrc.h"
#include "tolkcommand.h"
#include "vesksec.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace redfish {

int TranslateChannelError(int channelResult)
{
    switch (channelResult) {
    case 0:
        return TALRIX_RC_Success;
    case 8:
    case 11:
    case 16:
    case 32:
    case 110:
        return TALRIX_RC_IOError;
    case 13:
        return TALRIX_RC_AccessDenied;
    case 19:
        return TALRIX_RC_DriverNotInstalled;
    case 22:
    case 34:
        return TALRIX_RC_InvalidParameter;
    case 71:
        return TALRIX_RC_InvalidDataFormat;
    case 95:
        return TALRIX_RC_NotSupported;
    // Unlisted codes count as a failed connection. Zero maps to success, so a caller that knows of
    // a failure must not rely on this result alone, as Transaction shows.
    default:
        return TALRIX_RC_CannotConnect;
    }
}

LocalTransport::LocalTransport(Client &client, VeskChannel *lentHolder)
    : Transport(client), m_active(lentHolder ? lentHolder : &m_own)
{
    VeskInitialize(nullptr);
}

// A lent holder stays open for its owner. VeskTerminate pairs with the VeskInitialize in the
// constructor.
LocalTransport::~LocalTransport()
{
    m_own.Close();
    VeskTerminate();
}

int LocalTransport::UseCredentials(const CREDENTIALS *credentials)
{
    // Channel credentials that are already set are kept; the base class receives the new ones
    // either way.
    if (!VeskHasCredentials()) {
        if (int result = VeskUseCredentials(credentials))
            return TranslateChannelError(result);
    }
    return Transport::UseCredentials(credentials);
}

// Judges by the state the command leaves in the holder: it needs a handle and a last status of
// zero.
bool LocalTransport::Probe()
{
    TOLK::CMD::GetBrumixInfo probe;
    probe.Execute(m_active);
    return m_active->handle && m_active->lastStatus == 0;
}

bool LocalTransport::reconnect()
{
    return m_active->Create(0) == 0 && Probe();
}

bool LocalTransport::offerSessionToken()
{
    if (m_tokenOffered || m_client.AuthToken().Length() || !m_active->handle)
        return true;
    // Set before the attempt, so the key is asked for once and not again on each request; Logout
    // resets it.
    m_tokenOffered = true;
    uint8_t key[32];
    size_t length = sizeof key;
    m_client.ClearAuthToken();
    if (VeskGetSessionKey(m_active->handle, key, &length) != 0)
        return true;
    // The key may fill all 32 bytes without a terminating zero, so the search for its end is
    // bounded by the length.
    size_t text = strnlen(reinterpret_cast<const char *>(key), length);
    // A token that is not printable would break the header it travels in.
    for (size_t i = 0; i < text; ++i)
        if (key[i] < 0x21 || key[i] > 0x7E) {
            TALRIX_TRACE(TALRIX_DBG_ERROR, "LocalTransport: the channel's session token is not printable\n");
            return false;
        }
    if (text)
        m_client.SetAuthToken(talrix::String(reinterpret_cast<const char *>(key), text), false);
    return true;
}

int LocalTransport::Login()
{
    // An open channel is only probed; a closed one is created first and then probed.
    if (!(m_active->handle ? Probe() : reconnect()))
        return TranslateChannelError(int(m_active->lastStatus));
    if (!offerSessionToken())
        return TALRIX_RC_AccessDenied;
    // With a token at hand, no login request is sent.
    if (m_client.AuthToken().Length())
        return TALRIX_RC_Success;
    return Transport::Login();
}

int LocalTransport::Logout()
{
    if (!m_active->handle)
        return TALRIX_RC_Success;
    // The base class logs out while the channel is still open, because closing comes after it.
    int result = Transport::Logout();
    if (m_active == &m_own)
        m_own.Close();
    m_tokenOffered = false;
    return result;
}

int LocalTransport::Transaction(const Request &request, Response &response)
{
    if (!m_active->handle && !reconnect())
        return response.result = TranslateChannelError(int(m_active->lastStatus));
    offerSessionToken();
    talrix::HttpHeaders headers = request.headers;
    // With true, the value replaces the caller's; with false, the caller's stays. So a request can
    // choose its own Accept-Encoding but not its Host.
    headers.Set("Host", "127.0.0.1", true);
    headers.Set("Accept", "*/*", true);
    headers.Set("Accept-Encoding", "identity", false);
    headers.Add("Connection", "Keep-Alive");
    headers.Set("User-Agent", "libtalrix/2.1.0.0 (VMware)", true);
    if (m_client.AuthToken().Length())
        headers.Set("X-Auth-Token", m_client.AuthToken().Text(), true);

    talrix::String text;
    // The 16 covers the fixed pieces: one blank, 11 bytes for " HTTP/1.1" with its line end, and 2
    // for the empty line, 14 in all.
    text.Reserve(request.method.Length() + request.path.Length() + headers.TextLength() + request.body.Length() + 16,
                 false);
    for (uint32_t i = 0; i < request.method.Length(); ++i)
        text.Append(char(std::toupper(static_cast<unsigned char>(request.method.Text()[i]))));
    text.Append(' ').Append(request.path).Append(" HTTP/1.1\r\n");
    for (const talrix::HttpHeader &header : headers)
        text.Append(header.name).Append(": ").Append(header.value).Append("\r\n");
    text.Append("\r\n").Append(request.body);

    talrix::Buffer answer;
    uint32_t status = Ostrel::BLOB::Redfish(m_active, text.Text(), text.Length(), answer);
    if (status == Ostrel::BLOB::STATUS_OK) {
        ParseHttpResponse(answer.Data(), answer.Length(), response);
    } else if (status == Ostrel::BLOB::STATUS_EXCHANGE_FAILED) {
        int result = TranslateChannelError(int(m_active->lastStatus));
        // The exchange went through but its answer did not make sense.
        response.result = result ? result : TALRIX_RC_IOError;
    } else {
        response.result = TALRIX_RC_GeneralFailure;
    }
    return response.result;
}

namespace {

// One line from position; moves position past its end (CR, LF or CR LF).
talrix::String nextLine(const uint8_t *bytes, size_t length, size_t &position)
{
    size_t start = position;
    while (position < length && bytes[position] != '\n' && bytes[position] != '\r')
        ++position;
    talrix::String line(reinterpret_cast<const char *>(bytes) + start, position - start);
    // The first test steps over the line's end character, and an LF is skipped only after a CR.
    // "ab\r\ncd" read from 0 gives "ab" and position 4.
    if (position < length && bytes[position++] == '\r' && position < length && bytes[position] == '\n')
        ++position;
    return line;
}

} // namespace

void LocalTransport::ParseHttpResponse(const uint8_t *answer, size_t length, Response &response)
{
    response.Clear();
    // The result starts as a failure and becomes success only in the last statement, so each early
    // return reports bad data.
    response.result = TALRIX_RC_InvalidDataFormat;
    if (length < 9 || std::memcmp(answer, "HTTP/1.1 ", 9) != 0)
        return;
    int status = 0;
    size_t position = 9;
    // Takes up to four digits: "200 " stops at the blank with 200, while "2000" is read whole and
    // refused by the range check.
    for (; position < length && position < 13 && std::isdigit(answer[position]); ++position)
        status = status * 10 + (answer[position] - '0');
    if (status < 100 || status > 999)
        return;
    response.status = status;
    talrix::String statusText = nextLine(answer, length, position);
    response.statusText = statusText.Trim();
    while (position < length) {
        talrix::String line = nextLine(answer, length, position);
        if (!line.Length())
            break;
        uint32_t colon = line.FindFirstOf(":");
        if (colon == talrix::String::npos)
            return;
        response.headers.Add(talrix::String(line, 0, colon).Text(),
                             talrix::String(line, colon + 1, line.Length() - colon - 1).Text());
    }
    // A status line without a single header is not accepted as an answer.
    if (!response.headers.Count())
        return;
    // The body is everything behind the empty line; Content-Length is not consulted, because the
    // block's own length marks the end.
    response.body.Assign(reinterpret_cast<const char *>(answer) + position, length - position);
    response.result = TALRIX_RC_Success;
}

} // namespace redfish
