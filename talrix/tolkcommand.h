#pragma once

#include "veskchannel.h"

#include <cstdint>
#include <vector>

namespace TOLK {

// One typed controller command: a fixed request packet, one exchange (with an
// optional reset and repeat) and the command status of its response.
class COMMAND
{
public:
    virtual ~COMMAND() = default;
    virtual void ParseResponse();

    // True when the exchange and the command both succeeded.
    bool Execute(VeskChannel *holder, int32_t timeoutMs = 0);

    int TransactionStatus() const { return m_transactionStatus; }
    int CommandStatus() const { return m_commandStatus; }
    uint8_t *Request() { return m_storage.data(); }
    const uint8_t *Response() const { return m_storage.data() + m_requestBytes; }
    // Bytes of the response packet as its header counts them, within the buffer.
    uint32_t ResponseLength() const;

    // Next request sequence: 1..0xFFFE from one process-wide counter.
    static uint16_t NextSequence();

protected:
    COMMAND(uint16_t code, uint32_t requestBytes, uint32_t responseCapacity, int32_t timeoutMs, bool reset,
            VeskChannel *holder = nullptr);
    VeskChannel *m_holder;

private:
    int exchange(VeskChannel &holder, int32_t timeoutMs);

    int32_t m_responseCapacity;
    uint32_t m_requestBytes;
    int32_t m_transactionStatus = 84;
    int32_t m_commandStatus = 0;
    int32_t m_timeoutMs;
    bool m_parse = true;
    bool m_reset;
    std::vector<uint8_t> m_storage;
};

namespace CMD {

// BLOB store operations and the Redfish tunnel; keeps its holder.
class BLOB : public COMMAND
{
public:
    enum Operation : uint8_t { Create = 1, Write = 2, GetInfo = 3, Read = 4, Delete = 5, Finalize = 6, Redfish = 7 };
    BLOB(VeskChannel *holder, Operation operation);
    bool Execute(int32_t timeoutMs = 0) { return COMMAND::Execute(m_holder, timeoutMs); }
};

// BLOB listing.
class LegacyBLOB : public COMMAND
{
public:
    explicit LegacyBLOB(VeskChannel *holder);
    bool Execute() { return COMMAND::Execute(m_holder, 0); }
};

// Repository file transfer.
class GetOEM : public COMMAND
{
public:
    GetOEM();
};

class GetStatus : public COMMAND
{
public:
    GetStatus();
};

// The controller's flash information (sub-operation 4): a text at offset 66.
class LegacyFlash : public COMMAND
{
public:
    LegacyFlash();
};

// Probe of the channel from end to end; its answer is not read.
class GetBrumixInfo : public COMMAND
{
public:
    GetBrumixInfo();
};

} // namespace CMD
} // namespace TOLK
