#pragma once

#include "credentials.h"
#include "httpheaders.h"
#include "netsocket.h"
#include "talrixstring.h"

#include <cstddef>
#include <cstdint>

namespace redfish {
struct Request;
struct Response;
} // namespace redfish

namespace talrix {

// A small HTTP/1.1 client: one request and one answer at a time over a
// connection kept while answers say "Keep-Alive". Results are library result codes.
class HttpClient
{
public:
    class ImplBase
    {
    public:
        virtual ~ImplBase() = default;
        virtual int UseCredentials(const CREDENTIALS *credentials) = 0;
        virtual int Open(const char *url) = 0;
        virtual void Close() = 0;
        virtual void SetHeader(const char *name, const char *value) = 0;
        virtual int SendRequest(const redfish::Request &request) = 0;
        virtual int ReceiveResponse(redfish::Response &response) = 0;
        virtual void SetTimeout(int milliseconds) = 0;
    };

    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    int UseCredentials(const CREDENTIALS *credentials) { return m_result = m_impl->UseCredentials(credentials); }
    // No connection yet: the first request makes it.
    int Open(const char *url) { return m_result = m_impl->Open(url); }
    void Close() { m_impl->Close(); }
    void SetHeader(const char *name, const char *value) { m_impl->SetHeader(name, value); }
    int SendRequest(const redfish::Request &request) { return m_result = m_impl->SendRequest(request); }
    int ReceiveResponse(redfish::Response &response) { return m_result = m_impl->ReceiveResponse(response); }
    int LastResult() const { return m_result; }
    // The socket's time-out, for tests that cannot wait for the default.
    void SetTimeout(int milliseconds) { m_impl->SetTimeout(milliseconds); }

private:
    ImplBase *m_impl;
    int m_result = 0;
};

// Reads one answer (status line, headers, a body by Content-Length or chunked).
int ReadHttpResponse(HttpInput &input, redfish::Response &response);
// The same on a buffer that must hold exactly one answer.
int ParseHttpResponse(const uint8_t *data, size_t length, redfish::Response &response);

} // namespace talrix
