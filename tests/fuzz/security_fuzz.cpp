// The channel's security answers: the first byte picks the answer's parser, the rest is the
// answer as received into a buffer of the room its request gives it. A parser that accepts
// an answer hands back fields inside it.
#include "fuzzsupport.h"
#include "securitymessages.h"

#include <cstring>
#include <vector>

using namespace talrix::security;

namespace {

bool inside(const std::vector<uint8_t> &answer, const uint8_t *field, size_t length)
{
    return field >= answer.data() && field + length <= answer.data() + answer.size();
}

int certificate(const std::vector<uint8_t> &answer, size_t length)
{
    CertificateResponse out = {};
    const int rc = ParseCertificateResponse(answer.data(), length, out);
    if (rc == 0)
        fuzz::check(inside(answer, out.certificate, out.certificateLength) &&
                        inside(answer, out.ecdhKey, out.ecdhKeyLength) &&
                        inside(answer, out.signature, out.signatureLength),
                    "certificate answer fields lie inside the answer");
    return rc;
}

struct Parser {
    size_t room;
    int (*parse)(const std::vector<uint8_t> &answer, size_t length);
};

const Parser kParsers[] = {
    {LOGIN_RESPONSE_ROOM, [](const std::vector<uint8_t> &a, size_t n) { return ParseCommandStatus(a.data(), n); }},
    {STATUS_RESPONSE_ROOM,
     [](const std::vector<uint8_t> &a, size_t n) {
         ControllerStatus status = {};
         return ParseStatusResponse(a.data(), n, status);
     }},
    {CERTIFICATE_RESPONSE_ROOM, certificate},
    {KEY_AGREEMENT_RESPONSE_ROOM,
     [](const std::vector<uint8_t> &a, size_t n) {
         uint8_t iv[IV_BLOCK_SIZE];
         return ParseKeyAgreementResponse(a.data(), n, iv);
     }},
    {LOGIN_RESPONSE_ROOM,
     [](const std::vector<uint8_t> &a, size_t n) {
         uint32_t privileges = 0;
         uint8_t token[TOKEN_SIZE];
         return ParseLoginResponse(a.data(), n, privileges, token);
     }},
    {CERTIFICATE_LOGIN_RESPONSE_ROOM,
     [](const std::vector<uint8_t> &a, size_t n) {
         uint8_t token[TOKEN_SIZE];
         return ParseCertificateLoginResponse(a.data(), n, token);
     }},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input input(data, size);
    const Parser &parser = kParsers[input.byte() % (sizeof kParsers / sizeof *kParsers)];
    // Exactly the room, so that a read past it is caught.
    std::vector<uint8_t> answer(parser.room, 0);
    size_t received = parser.room;
    std::memcpy(answer.data(), input.take(received), received);
    const int rc = parser.parse(answer, ResponseLength(answer.data(), answer.size()));
    fuzz::check(rc == 0 || rc == 8 || rc == 13 || rc == 71, "a channel result", QString::number(rc));
    return 0;
}
