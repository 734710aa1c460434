#pragma once

#include "talrixstring.h"

#include <cstddef>
#include <cstdint>

struct CREDENTIALS;

namespace talrix {

// Where an HTTP answer is read from: a connection or a buffer.
class HttpInput
{
public:
    static constexpr size_t kLineLimit = 4096; // a line and its line end stay below this

    virtual ~HttpInput() = default;
    // One line including its line end, at most kLineLimit - 1 characters; emptied on failure.
    virtual int ReadLine(String &line) = 0;
    // The count falls short of the size only when the input ended.
    virtual int Read(void *buffer, size_t size, size_t *count) = 0;
};

// A TCP or TLS connection (TLS for port 443 or when asked) over the
// run-time-loaded TLS library. Results are library result codes.
class NetSocket : public HttpInput
{
public:
    class ImplBase
    {
    public:
        virtual ~ImplBase() = default;
        virtual bool IsOpen() const = 0;
        virtual void Close() = 0;
        virtual int Connect(const char *host, uint32_t port, bool secure, const CREDENTIALS *credentials) = 0;
        virtual int Read(void *buffer, size_t size, size_t *count) = 0;
        virtual int ReadLine(char *buffer, size_t size, size_t *count) = 0;
        virtual int ReadLine(String &line) = 0;
        virtual int Write(const void *bytes, size_t count) = 0;
        virtual int WriteString(const char *text) = 0;
        virtual int Flush() = 0;
        virtual void SetTimeout(int milliseconds) = 0;
    };

    // Connecting, the handshake, and each read and write wait at most this long; then -13.
    static constexpr int kTimeoutMs = 30000;
    // The port that always speaks TLS.
    static constexpr uint32_t kTlsPort = 443;
    // Whether a connection to the port speaks TLS.
    static bool UsesTls(uint32_t port, bool secure) { return secure || port == kTlsPort; }

    NetSocket();
    ~NetSocket() override;
    NetSocket(const NetSocket &) = delete;
    NetSocket &operator=(const NetSocket &) = delete;

    bool IsOpen() const { return m_impl->IsOpen(); }
    void Close() { m_impl->Close(); }
    // Credentials of type 8 present their certificate and key to the server.
    int Connect(const char *host, uint32_t port, bool secure, const CREDENTIALS *credentials)
    {
        return m_result = m_impl->Connect(host, port, secure, credentials);
    }
    int Read(void *buffer, size_t size, size_t *count) override { return m_result = m_impl->Read(buffer, size, count); }
    int ReadLine(char *buffer, size_t size, size_t *count) { return m_result = m_impl->ReadLine(buffer, size, count); }
    int ReadLine(String &line) override { return m_result = m_impl->ReadLine(line); }
    int Write(const void *bytes, size_t count) { return m_result = m_impl->Write(bytes, count); }
    int WriteString(const char *text) { return m_result = m_impl->WriteString(text); }
    int Flush() { return m_result = m_impl->Flush(); }
    int LastResult() const { return m_result; }
    // For the connections made after it.
    void SetTimeout(int milliseconds) { m_impl->SetTimeout(milliseconds); }

private:
    ImplBase *m_impl;
    int m_result = 0;
};

} // namespace talrix
