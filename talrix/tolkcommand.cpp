/*
 * Runs controller commands over a channel, one exchange per call with at most one repeat after a
 * reset. The constructor lays the zeroed request and the response buffer in one block and writes
 * the fixed header fields; Execute adds a new sequence, exchanges the packets and reads the
 * command status from the answer. A failed exchange and a command refused by its status are kept
 * apart, in m_transactionStatus and m_commandStatus. The classes in CMD differ in packet sizes,
 * timeout and whether a reset is tried.
 */
#include "tolkcommand.h"

#include "debuglog.h"
#include "packetbytes.h"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace TOLK {

namespace {

std::atomic<uint32_t> s_sequence{0};

bool neverRetried(int result)
{
    return result == VESKERR_CommandFailed || result == VESKERR_AccessDenied || result == ENODEV;
}

} // namespace

COMMAND::COMMAND(uint16_t code, uint32_t requestBytes, uint32_t responseCapacity, int32_t timeoutMs, bool reset,
                 VeskChannel *holder)
    : m_holder(holder), m_responseCapacity(int32_t(responseCapacity)), m_requestBytes(requestBytes),
      m_timeoutMs(timeoutMs), m_reset(reset), m_storage(requestBytes + responseCapacity, 0)
{
    uint8_t *header = Request();
    talrix::PutU16(header, uint16_t(requestBytes));
    talrix::PutU16(header + 4, code);
}

void COMMAND::ParseResponse()
{
    if (m_parse)
        m_commandStatus = int32_t(talrix::GetU32(Response() + 8));
}

uint16_t COMMAND::NextSequence()
{
    // With the counter at 0xFFFE the first two draws would give 0xFFFF and 0, so the third gives
    // 1.
    uint32_t old = s_sequence.fetch_add(1);
    // Sequences 0xFFFF and 0 are never used; the third draw is taken as it is.
    for (int draw = 1; draw < 3 && (old & 0xFFFF) >= 0xFFFE; ++draw)
        old = s_sequence.fetch_add(1);
    return uint16_t(old + 1);
}

uint32_t COMMAND::ResponseLength() const
{
    uint32_t length = talrix::GetU16(Response()) & VESK_SIZE_MASK;
    return length < uint32_t(m_responseCapacity) ? length : uint32_t(m_responseCapacity);
}

int COMMAND::exchange(VeskChannel &holder, int32_t timeoutMs)
{
    // The repeat after a reset gets a sequence of its own, so a late answer to the first try
    // cannot match it.
    talrix::PutU16(Request() + 2, NextSequence());
    uint8_t *response = m_storage.data() + m_requestBytes;
    std::memset(response, 0, size_t(m_responseCapacity));
    int result = VeskPacketExchangeSpecifyTimeout(holder.handle, Request(), response, size_t(m_responseCapacity),
                                                  timeoutMs);
    holder.lastStatus = uint32_t(result);
    return result;
}

bool COMMAND::Execute(VeskChannel *holder, int32_t timeoutMs)
{
    if (!holder || m_responseCapacity < 8 || timeoutMs < 0) {
        m_transactionStatus = VESKERR_InvalidParameter;
        return false;
    }
    if (!holder->handle) {
        m_transactionStatus = VESKERR_NotReady;
        return false;
    }
    // Zero here picks the constructor's timeout, and zero there the channel's own receive timeout.
    int result = exchange(*holder, timeoutMs ? timeoutMs : m_timeoutMs);
    if (result != 0 && !neverRetried(result) && m_reset) {
        TALRIX_TRACE(TALRIX_DBG_DETAIL, "COMMAND::Execute: exchange failed (%d), resetting the channel\n", result);
        result = VeskResetAndVerify(holder->handle, 60);
        holder->lastStatus = uint32_t(result);
        if (result == 0)
            result = exchange(*holder, m_timeoutMs);
    }
    m_transactionStatus = result;
    if (result != 0)
        return false;
    // Cleared first, because ParseResponse writes a status only when m_parse is set.
    m_commandStatus = 0;
    ParseResponse();
    return m_commandStatus == 0;
}

namespace CMD {

BLOB::BLOB(VeskChannel *holder, Operation operation) : COMMAND(0x011C, 4016, 4096, 30000, true, holder)
{
    Request()[8] = operation;
}

LegacyBLOB::LegacyBLOB(VeskChannel *holder) : COMMAND(0x0108, 80, 4096, 30000, true, holder) {}

GetOEM::GetOEM() : COMMAND(0x0129, 152, 2088, 0, false) {}

GetStatus::GetStatus() : COMMAND(0x0002, 8, 100, 0, true) {}

LegacyFlash::LegacyFlash() : COMMAND(0x0050, 12, 189, 0, true) {}

GetBrumixInfo::GetBrumixInfo() : COMMAND(0x0124, 8, 24, 0, true) {}

} // namespace CMD
} // namespace TOLK
