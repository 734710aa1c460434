// Protected packets of a secured channel. First byte even: the rest is a packet as received
// and goes through the receive side. Odd: the rest is a request, which the send side
// protects and the receive side, on the same key and counter, must give back unchanged
// (with the session token the send side appended).
#include "channelrecord.h"
#include "crypto.h"
#include "fuzzsupport.h"
#include "packetbytes.h"
#include "securitymessages.h"
#include "vesksec.h"

#include <cstring>
#include <vector>

using namespace talrix;

namespace {

CHANNEL &securedChannel()
{
    static CHANNEL *channel = [] {
        fuzz::check(crypto::Initialize() == 0, "the crypto library loads");
        auto *c = new CHANNEL();
        c->tag = kChannelTag;
        c->security = new SecurityBlock();
        uint8_t key[32];
        for (int i = 0; i < 32; ++i)
            key[i] = uint8_t(i * 7 + 1);
        c->security->sessionKey.SetKey(key);
        c->security->cipher.SetKey(&c->security->sessionKey);
        std::memset(c->security->token, 0x5A, sizeof c->security->token);
        c->bUsingSecurity = 1;
        return c;
    }();
    // The same counters for every input.
    std::memset(channel->security->sendIv, 0x11, 12);
    std::memset(channel->security->recvIv, 0x11, 12);
    return *channel;
}

void receive(CHANNEL &channel, fuzz::Input &input)
{
    const size_t capacity = 8 + input.u16() % (VESK_MAX_PACKET - 7);
    size_t received = VESK_MAX_PACKET;
    const uint8_t *raw = input.take(received);
    if (received < 8)
        return; // the channel layer drops these before
    std::vector<uint8_t> packet(raw, raw + received);
    std::vector<uint8_t> out(capacity);
    size_t length = 0;
    if (VeskSec_ProcessRecvPacket(&channel, packet.data(), packet.size(), out.data(), out.size(), &length) == 0)
        fuzz::check(length <= capacity, "the plain packet fits the caller's buffer");
}

void roundTrip(CHANNEL &channel, fuzz::Input &input)
{
    size_t held = VESK_MAX_PACKET;
    const uint8_t *bytes = input.take(held);
    std::vector<uint8_t> request(bytes, bytes + held);
    // As the channel layer sends: the header's length, a protected command.
    if (held < 8 || (GetU16(request.data()) & VESK_SIZE_MASK) != held || !VeskSec_IsProtected(request.data()))
        return;
    const uint8_t *wire = nullptr;
    size_t wireLength = 0;
    if (VeskSec_PrepareSendPacket(&channel, request.data(), held, &wire, &wireLength) != 0)
        return;
    const std::vector<uint8_t> sent(wire, wire + wireLength);
    std::vector<uint8_t> out(VESK_MAX_PACKET);
    size_t length = 0;
    fuzz::check(VeskSec_ProcessRecvPacket(&channel, sent.data(), sent.size(), out.data(), out.size(), &length) == 0,
                "a protected packet is accepted on the same key");
    fuzz::check(length == held + security::TOKEN_SIZE && std::memcmp(out.data() + 8, request.data() + 8, held - 8) == 0 &&
                    std::memcmp(out.data() + held, channel.security->token, security::TOKEN_SIZE) == 0,
                "the packet comes back with the token");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CHANNEL &channel = securedChannel();
    fuzz::Input input(data, size);
    if (input.byte() & 1)
        roundTrip(channel, input);
    else
        receive(channel, input);
    return 0;
}
