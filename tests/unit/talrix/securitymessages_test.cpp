/*
 * Builds answer packets byte by byte, passes them to the parsers of the security messages and
 * checks the result codes and the fields taken out. Two helpers lay down the size, the status and
 * the certificate lengths; the tests then vary a length, the status or a single byte. Where the
 * length passed is smaller than the vector, the case stands for a packet cut short in transit. The
 * tests share no state and can run in any order.
 */
#include "packetbytes.h"
#include "securitymessages.h"
#include "vesk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

using namespace talrix;
using namespace talrix::security;

namespace {

std::vector<uint8_t> answer(size_t size, uint32_t status = 0)
{
    // Room for the status even when the announced size is shorter.
    std::vector<uint8_t> bytes(size < 12 ? 12 : size, 0);
    PutU16(bytes.data(), static_cast<uint16_t>(size));
    PutU32(bytes.data() + 8, status);
    return bytes;
}

// Each length sits right before its field: the certificate starts at 14 and has 3072 bytes up to
// 3086, the key starts at 3088 and has 256 bytes up to 3344, and the signature starts at 3346. The
// contents stay zero, since the tests look only at lengths and positions.
std::vector<uint8_t> certificateAnswer(uint16_t certLength, uint16_t keyLength, uint16_t sigLength)
{
    std::vector<uint8_t> bytes = answer(CERTIFICATE_RESPONSE_ROOM);
    PutU16(bytes.data() + 12, certLength);
    PutU16(bytes.data() + 3086, keyLength);
    PutU16(bytes.data() + 3344, sigLength);
    return bytes;
}

TEST(SecurityMessages, CertificateResponseFieldsStayInsideTheirRoomAndThePacket)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        size_t length;
        int expected;
    };
    // EACCES means a length that leads outside its room or the packet: a 200-byte signature at
    // 3346 would end at 3546, past 3400. EPROTO means the packet ends before a field that must be
    // read: 3345 bytes cut the signature's length in half.
    const Case cases[] = {
        {"well formed", certificateAnswer(800, 97, 256), CERTIFICATE_RESPONSE_ROOM, 0},
        {"refused", answer(CERTIFICATE_RESPONSE_ROOM, 1), CERTIFICATE_RESPONSE_ROOM, VESKERR_CommandFailed},
        {"certificate beyond its room", certificateAnswer(3073, 97, 256), CERTIFICATE_RESPONSE_ROOM, EACCES},
        {"key beyond its room", certificateAnswer(800, 257, 256), CERTIFICATE_RESPONSE_ROOM, EACCES},
        {"signature beyond its room", certificateAnswer(800, 97, 257), CERTIFICATE_RESPONSE_ROOM, EACCES},
        {"signature beyond the packet", certificateAnswer(800, 97, 200), 3400, EACCES},
        {"truncated before the signature", certificateAnswer(800, 97, 0), 3345, EPROTO},
        {"only a header", answer(8), 8, EPROTO},
    };
    for (const Case &c : cases) {
        CertificateResponse parsed = {};
        EXPECT_EQ(ParseCertificateResponse(c.bytes.data(), c.length, parsed), c.expected) << c.what;
    }
    CertificateResponse parsed = {};
    std::vector<uint8_t> good = certificateAnswer(800, 97, 256);
    ASSERT_EQ(ParseCertificateResponse(good.data(), good.size(), parsed), 0);
    EXPECT_EQ(parsed.certificate, good.data() + 14);
    EXPECT_EQ(parsed.ecdhKeyLength, 97u);
    EXPECT_EQ(parsed.signature, good.data() + 3346);
}

TEST(SecurityMessages, ShortOrRefusedAnswers)
{
    uint8_t iv[16], token[32];
    uint32_t privileges = 0;
    ControllerStatus status = {};
    std::vector<uint8_t> refused = answer(100, 5);
    EXPECT_EQ(ParseStatusResponse(refused.data(), 100, status), VESKERR_CommandFailed);
    // The temporary vector lives until the end of the full expression, so its data outlasts the
    // call. The status parser needs the byte at offset 72, hence 72 bytes are one too few.
    EXPECT_EQ(ParseStatusResponse(answer(72).data(), 72, status), EPROTO);
    EXPECT_EQ(ParseKeyAgreementResponse(answer(27).data(), 27, iv), EPROTO);
    EXPECT_EQ(ParseLoginResponse(answer(55).data(), 55, privileges, token), EPROTO);
    EXPECT_EQ(ParseLoginResponse(answer(56, 1).data(), 56, privileges, token), VESKERR_CommandFailed);
    EXPECT_EQ(ParseCertificateLoginResponse(answer(43).data(), 43, token), EPROTO);
    EXPECT_EQ(ParseCommandStatus(answer(11).data(), 11), EPROTO);
}

TEST(SecurityMessages, StatusGivesGenerationFirmwareAndSecurityState)
{
    struct Case {
        uint8_t model, generationByte, state;
        uint32_t generation;
        uint8_t expectedState;
    };
    // Models 3, 4 and 5 give generations 1, 2 and 3 whatever byte 71 says. Model 6 takes the
    // generation from that byte, with 0 counting as 3.
    const Case cases[] = {
        {3, 9, 6, 1, 3}, {4, 9, 6, 2, 3}, {5, 9, 6, 3, 3}, {6, 0, 6, 3, 3}, {6, 4, 4, 4, 3}, {6, 5, 6, 5, 6},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> bytes = answer(100);
        bytes[16] = 40;
        bytes[17] = 1;
        bytes[68] = c.model;
        bytes[71] = c.generationByte;
        bytes[72] = c.state;
        ControllerStatus status = {};
        ASSERT_EQ(ParseStatusResponse(bytes.data(), bytes.size(), status), 0);
        EXPECT_EQ(status.generation, c.generation) << int(c.model) << "/" << int(c.generationByte);
        EXPECT_EQ(status.securityState, c.expectedState) << "states below generation 5 count as 3";
        EXPECT_EQ(status.major, 1);
        EXPECT_EQ(status.minor, 40);
    }
}

TEST(SecurityMessages, ResponseLengthIsTheAnnouncedSizeWithinWhatArrived)
{
    std::vector<uint8_t> bytes = answer(100);
    // The two top bits are not part of the size: 0xC03C reads as 60.
    PutU16(bytes.data(), 0xC000 | 60);
    EXPECT_EQ(ResponseLength(bytes.data(), 100), 60u);
    PutU16(bytes.data(), 200);
    EXPECT_EQ(ResponseLength(bytes.data(), 100), 100u);
}

} // namespace
