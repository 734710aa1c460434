/*
 * Sends one HTTP/1.1 request at a time over a plain or TLS socket and parses the answer, either
 * from that socket or from a memory buffer. Open only checks the URL and keeps the target and its
 * credentials; SendRequest connects when the socket is closed, writes the request and marks an
 * answer as pending, and ReceiveResponse clears that mark and reads the answer. Both kinds of
 * input pass through the same reader, which takes the status line, the headers and then the body.
 * After a failed write or read the connection is closed, because the position in the stream is no
 * longer known.
 */
#include "httpclient.h"

#include "base64.h"
#include "crypto.h"
#include "debuglog.h"
#include "memory.h"
#include "obscure.h"
#include "redfishclient.h"
#include "talrixrc.h"
#include "url.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace talrix {

namespace {

// Size of the stack buffer in appendBody, and so the most that one Read is asked for.
const size_t kReadBlock = 16384;
const uint32_t kPlainPort = 80;
const uint32_t kTlsPort = NetSocket::kTlsPort;
// Bodies stay within what a String can hold.
const uint64_t kBodyLimit = String::npos - 1;

// Serves a caller's buffer through the interface the socket also has. It keeps only the pointer,
// so the buffer must outlive it. The position never passes the length, which keeps the
// subtractions below from wrapping.
class MemoryInput : public HttpInput
{
public:
    MemoryInput(const uint8_t *data, size_t length) : m_data(data), m_length(length) {}

    int ReadLine(String &line) override
    {
        // A line gets at most kLineLimit - 1 bytes, its newline included. A longer one is handed
        // out in pieces, and lineEnd notices the first piece by its missing newline.
        size_t limit = std::min(m_length - m_position, kLineLimit - 1);
        if (!limit) {
            line.Assign("");
            return TALRIX_RC_IOError;
        }
        const void *newline = std::memchr(m_data + m_position, '\n', limit);
        size_t count = newline ? size_t(static_cast<const uint8_t *>(newline) - (m_data + m_position)) + 1 : limit;
        line.Assign(reinterpret_cast<const char *>(m_data + m_position), count);
        // The newline is consumed with its line: for "ab\r\ncd" the count is 4 and the next read
        // starts at "c".
        m_position += count;
        return TALRIX_RC_Success;
    }

    // Running out of bytes is a success with a smaller count, down to zero; appendBody turns the
    // shortage into an error.
    int Read(void *buffer, size_t size, size_t *count) override
    {
        *count = std::min(size, m_length - m_position);
        std::memcpy(buffer, m_data + m_position, *count);
        m_position += *count;
        return TALRIX_RC_Success;
    }

    bool AtEnd() const { return m_position == m_length; }

private:
    const uint8_t *m_data;
    size_t m_length;
    size_t m_position = 0;
};

// 0 for a line that ends in its line end. One that fills the limit without
// it is too long; a shorter one was cut off by the end of the input.
int lineEnd(const String &line)
{
    if (line.Length() && line.Text()[line.Length() - 1] == '\n')
        return TALRIX_RC_Success;
    bool tooLong = line.Length() >= HttpInput::kLineLimit - 1;
    TALRIX_TRACE(TALRIX_DBG_ERROR, tooLong ? "HttpClient: Line too long\n" : "HttpClient: Line cut off\n");
    return tooLong ? TALRIX_RC_InvalidDataFormat : TALRIX_RC_IOError;
}

// One line without its line end and trailing white space.
int readLine(HttpInput &input, String &line, const char *failure)
{
    int result = input.ReadLine(line);
    if (result == TALRIX_RC_Success)
        result = lineEnd(line);
    if (result != TALRIX_RC_Success) {
        TALRIX_TRACE(TALRIX_DBG_ERROR, "%s", failure);
        return result;
    }
    // This also removes the CR before the LF, so an empty line has length 0, which readHeaders and
    // chunkEnd test for.
    line.TrimRight();
    return TALRIX_RC_Success;
}

// Works on fixed columns: in "HTTP/1.1 200 OK" the version and its blank fill columns 0 to 8, the
// code 9 to 11, and the text starts at 13.
int readStatus(HttpInput &input, redfish::Response &response)
{
    String line;
    // The raw read leaves the line end unchecked until the version and code have passed, so input
    // that is not HTTP at all is reported as bad data and not as a line cut off.
    int result = input.ReadLine(line);
    if (result != TALRIX_RC_Success) {
        TALRIX_TRACE(TALRIX_DBG_ERROR, "HttpClient::ReceiveResponseStatus: Socket.ReadLine failed\n");
        return result;
    }
    if (line.Length() < 9 || (std::strncmp(line.Text(), "HTTP/1.1 ", 9) && std::strncmp(line.Text(), "HTTP/1.0 ", 9))) {
        TALRIX_TRACE(TALRIX_DBG_ERROR, "HttpClient::ReceiveResponseStatus: Response doesn't begin with HTTP/1.1\n");
        return TALRIX_RC_InvalidDataFormat;
    }
    // Four characters are taken and the fifth stays zero to end the string. "200 " gives 200
    // because atoi stops at the blank, while a four-digit "2000" stays whole and fails the range
    // check.
    char code[5] = {};
    std::strncpy(code, line.Text() + 9, 4);
    response.status = std::atoi(code);
    if (response.status < 100 || response.status > 999) {
        TALRIX_TRACE(TALRIX_DBG_ERROR, "HttpClient::ReceiveResponseStatus: Invalid status code\n");
        return TALRIX_RC_InvalidDataFormat;
    }
    if (int end = lineEnd(line))
        return end;
    // With no status text, "HTTP/1.1 200" plus CR LF is 14 long; the one character from column 13
    // is the LF, and Trim leaves an empty text.
    if (line.Length() > 13)
        response.statusText = String(line, 13, line.Length() - 13).Trim();
    // Another status is traced but is no failure here: headers and body are still read, and the
    // caller judges response.status.
    if (response.status < 200 || response.status > 299)
        TALRIX_TRACE(TALRIX_DBG_ERROR, "HttpClient::ReceiveResponseStatus: %d %s\n", response.status,
                     response.statusText.Text());
    return TALRIX_RC_Success;
}

// Adds each line as its own entry, so a repeated name is kept as often as it was received. The
// empty line that ends the headers is consumed, which leaves the input at the first byte of the
// body.
int readHeaders(HttpInput &input, redfish::Response &response)
{
    String line;
    for (;;) {
        if (int result = readLine(input, line, "HttpClient::ReceiveResponseHeaders: Socket read failed\n"))
            return result;
        if (!line.Length())
            break;
        uint32_t colon = line.FindFirstOf(":");
        // A colon in column 0 would mean a header without a name.
        if (colon == 0 || colon == String::npos) {
            TALRIX_TRACE(TALRIX_DBG_ERROR, "HttpClient::ReceiveResponseHeaders: Invalid header: %s\n", line.Text());
            return TALRIX_RC_InvalidDataFormat;
        }
        response.headers.Add(String(line, 0, colon).Text(), line.Text() + colon + 1);
    }
    TALRIX_TRACE(TALRIX_DBG_DETAIL, "HttpClient::ReceiveResponseHeaders: Received %d headers\n",
                 int(response.headers.Count()));
    return TALRIX_RC_Success;
}

const char kBodyReadFailed[] = "HttpClient::ReceiveResponseBody: Socket read failed\n";

// Appends exactly count bytes, read in blocks so that a size the peer
// announced is never allocated before its bytes arrive.
int appendBody(HttpInput &input, String &body, uint64_t count)
{
    char block[kReadBlock];
    while (count) {
        // A body of 40000 bytes is read as 16384, 16384 and 7232.
        size_t wanted = size_t(std::min<uint64_t>(count, sizeof block));
        size_t got = 0;
        int result = input.Read(block, wanted, &got);
        // Appended before the result is checked, so the bytes that arrived ahead of a failure stay
        // in the body.
        body.Append(block, got);
        if (result == TALRIX_RC_Success && got < wanted)
            result = TALRIX_RC_IOError; // ended before the announced size
        if (result != TALRIX_RC_Success) {
            TALRIX_TRACE(TALRIX_DBG_ERROR, kBodyReadFailed);
            return result;
        }
        count -= got;
    }
    return TALRIX_RC_Success;
}

// Returns false so that parseChunkSize can trace and refuse in one statement; the other callers
// ignore the value and return their own code.
bool invalidBody(const char *why)
{
    TALRIX_TRACE(TALRIX_DBG_ERROR, "HttpClient::ReceiveResponseBody: %s\n", why);
    return false;
}

// A chunk size line: hexadecimal digits, optionally followed by ";" and extensions.
bool parseChunkSize(const String &line, uint64_t room, uint64_t &size)
{
    // strtoull would skip white space and accept a sign, turning "-1" into a huge number.
    // Requiring a digit first rules that out, and an empty line as well.
    if (!std::isxdigit(static_cast<unsigned char>(line.Text()[0])))
        return invalidBody("Chunk size is not hexadecimal");
    char *end = nullptr;
    // strtoull sets errno on overflow but does not reset it on success, so an old ERANGE would be
    // mistaken for a new one.
    errno = 0;
    unsigned long long value = std::strtoull(line.Text(), &end, 16);
    // "1a;name=x" gives 26, with the end pointer at the semicolon. Blanks at the end of the line
    // are already gone.
    if (*end && *end != ';')
        return invalidBody("Chunk size is not hexadecimal");
    // The room is what the body can still take, so the limit holds for the sum of the chunks and
    // not just for one.
    if (errno == ERANGE || value > room)
        return invalidBody("Chunk size too large");
    size = value;
    return true;
}

// Reads the empty line that must follow a chunk's data or the last chunk.
int chunkEnd(HttpInput &input)
{
    String line;
    if (int result = readLine(input, line, kBodyReadFailed))
        return result;
    if (line.Length()) {
        invalidBody("Chunk longer than its size, or a trailer");
        return TALRIX_RC_InvalidDataFormat;
    }
    return TALRIX_RC_Success;
}

// For the lines "5", "hello", "0" and an empty one, the first round appends five bytes and
// chunkEnd takes the line end behind them. The second round gets size 0, appends nothing, takes
// the empty line and returns.
int readChunkedBody(HttpInput &input, String &body)
{
    String line;
    for (;;) {
        if (int result = readLine(input, line, kBodyReadFailed))
            return result;
        uint64_t size = 0;
        if (!parseChunkSize(line, kBodyLimit - body.Length(), size))
            return TALRIX_RC_InvalidDataFormat;
        if (size)
            if (int result = appendBody(input, body, size))
                return result;
        if (int result = chunkEnd(input))
            return result;
        if (!size)
            return TALRIX_RC_Success;
    }
}

// Chunked coding is looked at first, and Content-Length is then ignored. With neither header the
// length text is empty, the digit loop does not run and the body stays empty.
int readBody(HttpInput &input, redfish::Response &response)
{
    int result;
    if (response.headers.GetValue("Transfer-Encoding").Equals("chunked")) {
        result = readChunkedBody(input, response.body);
    } else {
        String text = response.headers.GetValue("Content-Length");
        uint64_t length = 0;
        // The loop stops as soon as the value passes the limit, so a long row of digits cannot
        // wrap round to a small length.
        for (const char *c = text.Text(); *c && length <= kBodyLimit; ++c) {
            if (!std::isdigit(static_cast<unsigned char>(*c))) {
                invalidBody("Invalid Content-Length");
                return TALRIX_RC_InvalidDataFormat;
            }
            length = length * 10 + uint64_t(*c - '0');
        }
        if (length > kBodyLimit) {
            invalidBody("Content-Length too large");
            return TALRIX_RC_InvalidDataFormat;
        }
        result = appendBody(input, response.body, length);
    }
    if (result == TALRIX_RC_Success)
        TALRIX_TRACE(TALRIX_DBG_DETAIL, "HttpClient::ReceiveResponseBody: Received %lu bytes\n",
                     static_cast<unsigned long>(response.body.Length()));
    return result;
}

// A blank, CR, LF or another control character would end or split the request line.
bool breaksRequestLine(const String &text)
{
    for (uint32_t i = 0; i < text.Length(); ++i) {
        // As a plain signed char, a byte above 0x7f would be negative and count as a control
        // character; unsigned, it passes.
        const unsigned char c = static_cast<unsigned char>(text.Text()[i]);
        if (c <= ' ' || c == 0x7f)
            return true;
    }
    return false;
}

// Overwrites the characters in place and keeps the size. An empty string works too, since text[0]
// is then its terminator and the size is zero.
void wipe(std::string &text)
{
    WipeMem(&text[0], text.size());
}

// The state of a client: where it connects and how it authenticates.
class HttpClientImplCommon : public HttpClient::ImplBase
{
public:
    // A failed start of the crypto library does not throw; it leaves m_ready false, and Open,
    // SendRequest and ReceiveResponse then answer NotSupported.
    HttpClientImplCommon() : m_ready(crypto::Initialize() == 0) {}
    ~HttpClientImplCommon() override
    {
        m_socket.Close();
        VeskFreeCredentials(&m_credentials);
    }

    // The old credentials are freed first, so they are gone even when the new ones are refused.
    int UseCredentials(const CREDENTIALS *credentials) override
    {
        VeskFreeCredentials(&m_credentials);
        // Credentials set by the caller outlive the next Open; the flag is raised again only by
        // Open, after it has called this method.
        m_credentialsOfUrl = false;
        return ProcessCredentials(credentials, &m_credentials);
    }

    void Close() override
    {
        if (!m_socket.IsOpen())
            return;
        m_socket.Close();
        TALRIX_TRACE(TALRIX_DBG_DETAIL, "HttpClient::Close: Connection closed\n");
    }

    void SetHeader(const char *name, const char *value) override { m_defaultHeaders.Set(name, value, true); }
    void SetTimeout(int milliseconds) override { m_socket.SetTimeout(milliseconds); }

protected:
    bool m_ready;
    bool m_secure = false;
    uint32_t m_port = 0;
    String m_host;
    CREDENTIALS m_credentials = {};
    // The credentials came with the opened URL, and go with it.
    bool m_credentialsOfUrl = false;
    HttpHeaders m_defaultHeaders;
    NetSocket m_socket;
    // Set by the first successful Open and not cleared afterwards, not even by Close, so a request
    // after Close can connect again.
    bool m_opened = false;
    // True from a successful SendRequest until the next ReceiveResponse. It keeps a second request
    // from going out before the first answer is taken.
    bool m_responsePending = false;
};

class HttpClientImpl : public HttpClientImplCommon
{
public:
    int Open(const char *text) override
    {
        if (!m_ready)
            return TALRIX_RC_NotSupported;
        Url url;
        if (!ParseUrl(url, text) || !url.host.Length() || breaksRequestLine(url.host))
            return TALRIX_RC_InvalidServerName;
        bool secure = true;
        if (url.scheme.Length() && !url.scheme.EqualsNoCase("https")) {
            if (!url.scheme.EqualsNoCase("http"))
                return TALRIX_RC_InvalidDataFormat;
            secure = false;
        }
        const uint32_t port = url.port ? url.port : secure ? kTlsPort : kPlainPort;
        // Only credentials of an earlier URL are dropped here; those set through UseCredentials
        // stay unless this URL names a user.
        if (m_credentialsOfUrl)
            VeskFreeCredentials(&m_credentials);
        m_credentialsOfUrl = false;
        if (url.user.Length()) {
            // A password would travel in the clear.
            if (!NetSocket::UsesTls(port, secure)) {
                TALRIX_TRACE(TALRIX_DBG_ERROR, "HttpClient::Open: Credentials need a TLS connection\n");
                return TALRIX_RC_InvalidParameter;
            }
            // The record merely borrows the texts of url, which lives until Open returns. The
            // casts are there because the record's fields are not const.
            CREDENTIALS record = {};
            record.type = VESK_CredentialType_UserAndPassword;
            record.userName = const_cast<char *>(url.user.Text());
            record.password = const_cast<char *>(url.password.Text());
            if (int result = UseCredentials(&record))
                return result;
            // Must follow UseCredentials, which clears this flag.
            m_credentialsOfUrl = true;
        }
        // The target is stored last, so a refused URL leaves the previous host and port in place.
        m_secure = secure;
        m_port = port;
        m_host = url.host;
        m_opened = true;
        return TALRIX_RC_Success;
    }

    int SendRequest(const redfish::Request &request) override
    {
        if (!m_ready)
            return TALRIX_RC_NotSupported;
        if (!m_opened)
            return TALRIX_RC_NotConnected;
        if (m_responsePending)
            return TALRIX_RC_InvalidOperation;
        // Checked before connecting, so a bad path or method costs no connection and puts nothing
        // on the wire.
        if (breaksRequestLine(request.path) || breaksRequestLine(request.method)) {
            TALRIX_TRACE(TALRIX_DBG_ERROR, "HttpClient::SendRequest: Invalid request line\n");
            return TALRIX_RC_InvalidParameter;
        }
        // Open checks only the credentials inside a URL. Those given to UseCredentials can arrive
        // before or after Open, so they are checked when they are about to be sent.
        if (sendsSecret() && !NetSocket::UsesTls(m_port, m_secure)) {
            TALRIX_TRACE(TALRIX_DBG_ERROR, "HttpClient::SendRequest: Credentials need a TLS connection\n");
            return TALRIX_RC_InvalidParameter;
        }
        if (!m_socket.IsOpen()) {
            TALRIX_TRACE(TALRIX_DBG_DETAIL, "HttpClient::SendRequest: Connecting to %s:%d\n", m_host.Text(),
                         int(m_port));
            // Only a public key credential is handed to the socket; passwords and session tokens
            // travel in the headers that buildHeaders writes.
            bool certificate = m_secure && m_credentials.type == VESK_CredentialType_PublicKey;
            if (int result = m_socket.Connect(m_host.Text(), m_port, m_secure, certificate ? &m_credentials : nullptr))
                return result;
        }
        // A copy of the bytes owns its text, so it may be changed in place.
        String line(request.method.Text(), request.method.Length());
        ToUpper(const_cast<char *>(line.Text()));
        TALRIX_TRACE(TALRIX_DBG_DETAIL, "HttpClient::SendRequest: %s %s\n", line.Text(), request.path.Text());
        line.Append(' ').Append(request.path).Append(" HTTP/1.1\r\n");
        if (int result = m_socket.WriteString(line.Text()))
            return writeFailed("HttpClient::SendRequest: Socket write failed (req)\n", result);

        HttpHeaders headers;
        // The request line has already been written, so the connection cannot be kept: the next
        // request would follow half of this one.
        if (int result = buildHeaders(request, headers)) {
            Close();
            return result;
        }
        String text;
        // Sized from TextLength so that the appends need not regrow the text; a regrowth could
        // leave behind an unwiped copy of the Authorization line.
        text.Reserve(headers.TextLength() + 1, false);
        for (const HttpHeader &header : headers)
            text.Append(header.name).Append(": ").Append(header.value).Append("\r\n");
        int result = m_socket.WriteString(text.Text());
        // Wiped before the write result is looked at, so the text is cleared on success and on
        // failure alike.
        WipeMem(const_cast<char *>(text.Text()), text.Length());
        if (result || (result = m_socket.WriteString("\r\n")))
            return writeFailed("HttpClient::SendRequest: Socket write failed (headers)\n", result);
        // Written with an explicit length, so zero bytes inside the body are sent too.
        if (request.body.Length() && (result = m_socket.Write(request.body.Text(), request.body.Length())))
            return writeFailed("HttpClient::SendRequest: Socket write failed (body)\n", result);
        if ((result = m_socket.Flush()))
            return writeFailed("HttpClient::SendRequest: Socket flush failed\n", result);
        m_responsePending = true;
        return TALRIX_RC_Success;
    }

    int ReceiveResponse(redfish::Response &response) override
    {
        // Cleared ahead of the checks, so a refused call does not leave an earlier answer in
        // place.
        response.Clear();
        if (!m_ready)
            return TALRIX_RC_NotSupported;
        if (!m_responsePending)
            return TALRIX_RC_InvalidOperation;
        // Cleared before reading, so a failed answer does not block the next request. If Close was
        // called in between, the call answers NotConnected and the mark is gone as well.
        m_responsePending = false;
        if (!m_socket.IsOpen())
            return TALRIX_RC_NotConnected;
        int result = ReadHttpResponse(m_socket, response);
        // The connection is kept only when the answer names Keep-Alive itself. A missing
        // Connection header closes it, although HTTP/1.1 would let it stay open.
        if (result != TALRIX_RC_Success || !response.headers.GetValue("Connection").EqualsNoCase("Keep-Alive"))
            Close();
        return result;
    }

private:
    // A password or a session token goes into the request's headers.
    bool sendsSecret() const
    {
        // These are the two types for which buildHeaders adds a secret header. A new type of that
        // kind must be added in both places, or it would escape the TLS check.
        return m_credentials.type == VESK_CredentialType_ObscuredUserAndPassword ||
               m_credentials.type == VESK_CredentialType_SessionToken;
    }

    // Closes because the peer may hold part of a request, then passes the socket's own code on.
    int writeFailed(const char *trace, int result)
    {
        TALRIX_TRACE(TALRIX_DBG_ERROR, "%s", trace);
        Close();
        return result;
    }

    int buildHeaders(const redfish::Request &request, HttpHeaders &headers)
    {
        headers.Set("Host", m_host.Text(), true);
        headers.Set("Accept", "*/*", true);
        headers.Set("Accept-Encoding", "identity", true);
        headers.Set("Connection", "Keep-Alive", true);
        headers.Set("User-Agent", "libtalrix/2.1.0.0 (VMware)", true);
        if (request.body.Length()) {
            String length;
            length.Format("%lu", static_cast<unsigned long>(request.body.Length()));
            headers.Set("Content-Type", "application/octet-string", true);
            headers.Set("Content-Length", length.Text(), true);
        }
        // The stored texts are revealed only while the header is built. User "a" with password "b"
        // is joined to "a:b" and sent as "Basic YTpi".
        if (m_credentials.type == VESK_CredentialType_ObscuredUserAndPassword) {
            char *user = RevealText(m_credentials.userName);
            char *password = RevealText(m_credentials.password);
            bool revealed = user && password;
            if (revealed) {
                std::string joined = std::string(user) + ":" + password;
                std::string value = Base64Encode(joined.data(), joined.size(), "Basic ");
                headers.Set("Authorization", value.c_str(), true);
                wipe(joined);
                wipe(value);
            }
            // Runs on both paths, since one text may have been revealed although the other was
            // not.
            WipeText(user);
            WipeText(password);
            if (!revealed) {
                TALRIX_TRACE(TALRIX_DBG_ERROR, "HttpClient::SendRequest: Invalid credential encoding\n");
                return TALRIX_RC_AccessDenied;
            }
        } else if (m_credentials.type == VESK_CredentialType_SessionToken) {
            headers.Set("X-Auth-Token", m_credentials.token, true);
        }
        // Order decides precedence: the built-in headers come first, SetHeader's defaults replace
        // them, and the request's own headers replace both.
        headers.SetAll(m_defaultHeaders, true);
        headers.SetAll(request.headers, true);
        return TALRIX_RC_Success;
    }
};

} // namespace

HttpClient::HttpClient() : m_impl(new HttpClientImpl()) {}

// The implementation is owned here and deleted through its abstract base, whose virtual destructor
// reaches the derived class.
HttpClient::~HttpClient()
{
    delete m_impl;
}

// Adds to whatever the response already holds, so callers clear it first. After a failure it keeps
// the parts read up to that point.
int ReadHttpResponse(HttpInput &input, redfish::Response &response)
{
    int result = readStatus(input, response);
    if (result == TALRIX_RC_Success)
        result = readHeaders(input, response);
    if (result == TALRIX_RC_Success)
        result = readBody(input, response);
    return result;
}

int ParseHttpResponse(const uint8_t *data, size_t length, redfish::Response &response)
{
    response.Clear();
    MemoryInput input(data, length);
    int result = ReadHttpResponse(input, response);
    // With a Content-Length of 3 and four bytes behind the headers, the fourth is left over and
    // the whole answer is refused.
    if (result == TALRIX_RC_Success && !input.AtEnd()) {
        invalidBody("Bytes after the answer");
        result = TALRIX_RC_InvalidDataFormat;
    }
    return result;
}

} // namespace talrix
