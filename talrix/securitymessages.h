#pragma once

#include <cstddef>
#include <cstdint>

// Layouts of the channel-security and status messages. Parsers take the
// response as received (its header's size bounds every field) and return a
// channel result: 0, 8 refused by the controller, 71 too short, 13 unusable.
namespace talrix {
namespace security {

enum : uint16_t {
    SEQ_STATUS = 0xFF01,
    SEQ_PROBE = 0xFF02,
    SEQ_CERTIFICATE = 0xFF03,
    SEQ_KEY_AGREEMENT = 0xFF04,
    SEQ_PASSWORD_LOGIN = 0xFF05,
    SEQ_LOGOUT = 0xFF06,
    SEQ_CERTIFICATE_LOGIN = 0xFF07,
    SEQ_PING = 0xFFEE,
};

enum : uint16_t {
    CMD_STATUS = 0x0002,
    CMD_PROBE = 0x0124,
    CMD_LOGIN = 0x0078,
    CMD_CERTIFICATE = 0x0140,
    CMD_KEY_AGREEMENT = 0x0141,
    CMD_CERTIFICATE_LOGIN = 0x014A,
    CMD_PING = 0x0FFF,
};

enum : size_t {
    STATUS_RESPONSE_ROOM = 100,
    PROBE_RESPONSE_ROOM = 24,
    CERTIFICATE_REQUEST_SIZE = 10,
    CERTIFICATE_RESPONSE_ROOM = 3602,
    KEY_AGREEMENT_REQUEST_SIZE = 901,
    KEY_AGREEMENT_RESPONSE_ROOM = 28,
    LOGIN_REQUEST_SIZE = 268,
    LOGIN_RESPONSE_ROOM = 56,
    CERTIFICATE_LOGIN_REQUEST_SIZE = 3600,
    CERTIFICATE_LOGIN_RESPONSE_ROOM = 44,
    TOKEN_SIZE = 32,
    KA_HASH_SIZE = 48,
    IV_BLOCK_SIZE = 16,
};

// Request offsets.
enum : size_t {
    KA_RSA_KEY_LENGTH = 8,
    KA_RSA_KEY = 10,
    KA_RSA_KEY_ROOM = 256,
    KA_CBC_IV = 266,
    KA_WRAPPED_LENGTH = 284,
    KA_WRAPPED = 286,
    KA_WRAPPED_ROOM = 598,
    KA_ECDH_KEY_LENGTH = 8,
    KA_ECDH_KEY = 10,
    KA_ECDH_KEY_ROOM = 256,
    KA_SEND_IV = 884,
    KA_MODE = 900,
    LOGIN_OPERATION = 8,
    LOGIN_USER = 12,
    LOGIN_PASSWORD = 140,
    LOGIN_TEXT_ROOM = 128,
    CL_CERT_LENGTH = 16,
    CL_SIG_LENGTH = 20,
    CL_SIGNATURE = 24,
    CL_SIGNATURE_ROOM = 512,
    CL_CERTIFICATE = 536,
    CL_CERTIFICATE_ROOM = 3064,
};

struct ControllerStatus {
    uint32_t generation;
    uint8_t major, minor;
    uint8_t securityState;
    uint32_t buildDate;
};

struct CertificateResponse {
    const uint8_t *certificate;
    size_t certificateLength;
    const uint8_t *ecdhKey;
    size_t ecdhKeyLength;
    const uint8_t *signature;
    size_t signatureLength;
};

// Sets the header of a library request.
void SetHeader(uint8_t *packet, uint16_t size, uint16_t sequence, uint16_t command, uint8_t flags);
// Length a response's header announces (low 14 bits), at most the bytes held.
size_t ResponseLength(const uint8_t *response, size_t held);

// model < 4 -> 1, 4 -> 2, 5 -> 3, otherwise the generation byte (3 when 0).
uint32_t DeriveGeneration(uint8_t model, uint8_t generationByte);

// Only the command status (logout).
int ParseCommandStatus(const uint8_t *response, size_t length);
int ParseStatusResponse(const uint8_t *response, size_t length, ControllerStatus &status);
int ParseCertificateResponse(const uint8_t *response, size_t length, CertificateResponse &out);
int ParseKeyAgreementResponse(const uint8_t *response, size_t length, uint8_t *recvIvBlock);
int ParseLoginResponse(const uint8_t *response, size_t length, uint32_t &privileges, uint8_t *token);
int ParseCertificateLoginResponse(const uint8_t *response, size_t length, uint8_t *token);

} // namespace security
} // namespace talrix
