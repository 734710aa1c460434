/*
 * Builds the 8-byte request header and decodes controller responses at fixed offsets. The parsers
 * share one opening check, which looks at the length and the command status before any output is
 * written. They expect the length that ResponseLength gives, so that stale bytes behind a short
 * answer are not read as fields. The certificate parser hands out pointers into the response
 * buffer, while the others copy their values.
 */
#include "securitymessages.h"

#include "packetbytes.h"
#include "vesk.h"

#include <cerrno>
#include <cstring>

namespace talrix {
namespace security {

namespace {

// A response must hold its fixed fields; a non-zero status is a refusal.
int checkStatus(const uint8_t *response, size_t length, size_t needed)
{
    // The status occupies bytes 8 to 11, so 12 bytes are needed to read it. It is tested before
    // the full length because a refusal may be shorter than a normal answer.
    if (length < 12)
        return EPROTO;
    if (GetU32(response + 8) != 0)
        return VESKERR_CommandFailed;
    return length < needed ? EPROTO : 0;
}

// Each length field is two bytes and is followed by its data: 14 + 3072 gives 3086, 3088 + 256
// gives 3344, and 3346 + 256 gives 3602, the full response room.
enum : size_t {
    CR_CERT_LENGTH = 12,
    CR_CERTIFICATE = 14,
    CR_CERTIFICATE_ROOM = 3072,
    CR_KEY_LENGTH = 3086,
    CR_KEY = 3088,
    CR_KEY_ROOM = 256,
    CR_SIG_LENGTH = 3344,
    CR_SIGNATURE = 3346,
    CR_SIGNATURE_ROOM = 256,
};

// A field of declared length inside its room and inside the packet.
bool field(const uint8_t *response, size_t length, size_t lengthAt, size_t at, size_t room, const uint8_t *&data,
           size_t &size)
{
    // The size comes from 16 bits, so at + size cannot overflow. The outputs are set even when the
    // check fails, so they are usable only after true.
    size = GetU16(response + lengthAt);
    data = response + at;
    return size <= room && at + size <= length;
}

} // namespace

void SetHeader(uint8_t *packet, uint16_t size, uint16_t sequence, uint16_t command, uint8_t flags)
{
    PutU16(packet, size);
    PutU16(packet + 2, sequence);
    PutU16(packet + 4, command);
    packet[6] = 0;
    packet[7] = flags;
}

size_t ResponseLength(const uint8_t *response, size_t held)
{
    // A header that is not complete cannot announce a length, so the bytes held count instead.
    if (held < 8)
        return held;
    size_t announced = GetU16(response) & VESK_SIZE_MASK;
    return announced < held ? announced : held;
}

uint32_t DeriveGeneration(uint8_t model, uint8_t generationByte)
{
    if (model < 4)
        return 1;
    if (model == 4)
        return 2;
    if (model == 5)
        return 3;
    return generationByte ? generationByte : 3;
}

int ParseCommandStatus(const uint8_t *response, size_t length)
{
    return checkStatus(response, length, 12);
}

int ParseStatusResponse(const uint8_t *response, size_t length, ControllerStatus &status)
{
    // The last byte read is at 72, hence 73.
    if (int rc = checkStatus(response, length, 73))
        return rc;
    status.minor = response[16];
    status.major = response[17];
    status.buildDate = GetU32(response + 18);
    status.generation = DeriveGeneration(response[68], response[71]);
    // Byte 72 counts only from generation 5 on. Model 6 with generation byte 4 reports state 3
    // whatever that byte holds.
    status.securityState = status.generation < 5 ? 3 : response[72];
    return 0;
}

int ParseCertificateResponse(const uint8_t *response, size_t length, CertificateResponse &out)
{
    // Reaching offset 3346 guarantees that all three length fields can be read; the data is then
    // checked field by field. The pointers stay valid only as long as the response buffer.
    if (int rc = checkStatus(response, length, CR_SIGNATURE))
        return rc;
    if (!field(response, length, CR_CERT_LENGTH, CR_CERTIFICATE, CR_CERTIFICATE_ROOM, out.certificate,
               out.certificateLength) ||
        !field(response, length, CR_KEY_LENGTH, CR_KEY, CR_KEY_ROOM, out.ecdhKey, out.ecdhKeyLength) ||
        !field(response, length, CR_SIG_LENGTH, CR_SIGNATURE, CR_SIGNATURE_ROOM, out.signature,
               out.signatureLength))
        return VESKERR_AccessDenied;
    return 0;
}

int ParseKeyAgreementResponse(const uint8_t *response, size_t length, uint8_t *recvIvBlock)
{
    if (int rc = checkStatus(response, length, KEY_AGREEMENT_RESPONSE_ROOM))
        return rc;
    // 12 + 16 is the 28 bytes just checked; the caller provides room for 16.
    std::memcpy(recvIvBlock, response + 12, IV_BLOCK_SIZE);
    return 0;
}

int ParseLoginResponse(const uint8_t *response, size_t length, uint32_t &privileges, uint8_t *token)
{
    if (int rc = checkStatus(response, length, LOGIN_RESPONSE_ROOM))
        return rc;
    privileges = GetU32(response + 20);
    // 24 + 32 is the 56 bytes just checked; the caller provides room for 32.
    std::memcpy(token, response + 24, TOKEN_SIZE);
    return 0;
}

int ParseCertificateLoginResponse(const uint8_t *response, size_t length, uint8_t *token)
{
    if (int rc = checkStatus(response, length, CERTIFICATE_LOGIN_RESPONSE_ROOM))
        return rc;
    std::memcpy(token, response + 12, TOKEN_SIZE);
    return 0;
}

} // namespace security
} // namespace talrix
