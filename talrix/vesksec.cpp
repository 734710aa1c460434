/*
 * Secures controller channels and keeps a module-wide record of the controller's status and the
 * last login's privileges. VeskSec_NegotiateEncryption comes first: it refreshes the status,
 * checks the controller's certificate and fills the channel's security block with a session key
 * and IVs. VeskSec_Authenticate then logs in with the stored credentials and leaves a token in
 * that block. VeskSec_PrepareSendPacket appends the token to what it encrypts,
 * VeskSec_ProcessRecvPacket decrypts the answers, and VeskSec_CloseChannel logs out before it
 * wipes the block. The public queries answer from the shared record and ask the controller when
 * they need fresher data.
 */
#include "vesksec.h"

#include "channelrecord.h"
#include "credentials.h"
#include "crypto.h"
#include "debuglog.h"
#include "ecdh.h"
#include "memory.h"
#include "msgdigest.h"
#include "obscure.h"
#include "packetbytes.h"
#include "publickeycontext.h"
#include "securitymessages.h"
#include "talrixrc.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

using namespace talrix;
using namespace talrix::crypto;
using namespace talrix::security;

namespace {

// One instance serves all channels, so the values describe the latest status answer and the latest
// login, whichever channel they came from.
struct SecurityModule {
    // 0 means that no status answer has been parsed yet; callers treat it as unknown, not as an
    // old controller.
    std::atomic<uint32_t> generation{0};
    std::atomic<uint32_t> firmwareWord{0};
    std::atomic<uint32_t> securityState{0};
    std::atomic<bool> disabled{false};
    // 0 means no privileges are known, which makes VeskGetUserPrivileges verify the credentials
    // first.
    std::atomic<uint32_t> privileges{0};
    // The last negotiation ended on a controller certificate the CA files do not vouch for.
    std::atomic<bool> certificateRefused{false};
    std::once_flag forceEcdheOnce;
    bool forceEcdhe = false;
};

SecurityModule s_security;

const uint32_t kStatusTimeoutMs = 30000;
// Compared with firmwareWord, whose low byte is zero: generation 5, major 1, minor 0x27 gives
// 0x05012700 and is refused, while minor 0x28 gives 0x05012800 and passes.
const uint32_t kEcdheMinimumFirmware = 0x050127FF;
// The certificate login parser yields a token but no privilege bits, so this value with its 31 low
// bits set is recorded instead.
const uint32_t kCertificatePrivileges = 0x7FFFFFFF;
// Above this state the controller requires secured channels.
const uint32_t kProductionSecurityState = 3;
// The channel type the credential check logs in on.
const uint32_t kCredentialCheckChannel = 1;

// Generation 0 is excluded on purpose: it stands for an unknown controller, which must still be
// queried.
bool isOlderGeneration(uint32_t generation)
{
    return generation >= 1 && generation <= 4;
}

bool forceEcdhe()
{
    // Only the variable's presence counts, so even an empty value switches ECDHE on. The
    // environment is read once, and later changes to it have no effect.
    std::call_once(s_security.forceEcdheOnce, [] { s_security.forceEcdhe = std::getenv("FORCE_ECDHE") != nullptr; });
    return s_security.forceEcdhe;
}

// Wipes a request or key buffer when it goes out of scope.
template <size_t N> struct WipedBytes {
    // The buffer starts zeroed, so request fields nobody fills go out as zeros and text copied
    // with room to spare stays terminated.
    uint8_t bytes[N] = {};
    ~WipedBytes() { WipeMem(bytes, N); }
};

void applyStatus(const ControllerStatus &status)
{
    s_security.generation = status.generation;
    // Packs the version so that a plain integer comparison orders it by generation, then major,
    // then minor.
    s_security.firmwareWord = status.generation << 24 | uint32_t(status.major) << 16 | uint32_t(status.minor) << 8;
    s_security.securityState = status.securityState;
}

// One status query on the given channel.
int updateStatus(HCHANNEL channel)
{
    uint8_t request[8];
    uint8_t response[STATUS_RESPONSE_ROOM] = {};
    SetHeader(request, sizeof request, SEQ_STATUS, CMD_STATUS, 0);
    int rc = VeskPacketExchangeSpecifyTimeout(channel, request, response, sizeof response, kStatusTimeoutMs);
    if (rc)
        return rc;
    ControllerStatus status = {};
    rc = ParseStatusResponse(response, ResponseLength(response, sizeof response), status);
    // Values are replaced only after a complete parse; a failed query leaves the previous ones in
    // place.
    if (rc == 0)
        applyStatus(status);
    return rc;
}

// The module's own query, on a short-lived channel that is never secured.
int updateModuleStatus()
{
    HCHANNEL channel = nullptr;
    int rc = VeskCreateSpecial(&channel, 8);
    if (rc)
        return rc;
    rc = updateStatus(channel);
    // The channel is closed whether or not the query worked, and the query's result is the one
    // returned.
    VeskClose(channel);
    return rc;
}

// Exchange of a library request whose response starts with a command status.
int exchange(HCHANNEL channel, const uint8_t *request, uint8_t *response, size_t capacity, uint32_t timeoutMs = 0)
{
    return VeskPacketExchangeSpecifyTimeout(channel, request, response, capacity, static_cast<int32_t>(timeoutMs));
}

// Shared last step of both key agreements: the caller has filled the request body, and this adds
// the header, sends it and stores the controller's IV in recvIv. The sending IV travels in the
// request, so both sides know both starting counters.
int keyAgreement(CHANNEL *channel, uint8_t *request)
{
    if (s_security.generation < 5)
        return VESKERR_NotSupported;
    SetHeader(request, KEY_AGREEMENT_REQUEST_SIZE, SEQ_KEY_AGREEMENT, CMD_KEY_AGREEMENT, 1);
    WipedBytes<KEY_AGREEMENT_RESPONSE_ROOM> response;
    int rc = exchange(channel, request, response.bytes, sizeof response.bytes);
    if (rc == 0)
        rc = ParseKeyAgreementResponse(response.bytes, ResponseLength(response.bytes, sizeof response.bytes),
                                       channel->security->recvIv);
    if (rc)
        return rc;
    MsgDigest hash(ALG_SHA384);
    // Both bodies are hashed without their 8-byte headers. loginWithCertificate signs this hash,
    // which ties the login to this particular key agreement.
    hash.Update(request + 8, KEY_AGREEMENT_REQUEST_SIZE - 8);
    hash.Update(response.bytes + 8, KEY_AGREEMENT_RESPONSE_ROOM - 8);
    return hash.Finish(channel->security->kaHash, KA_HASH_SIZE) == 0 ? 0 : VESKERR_AccessDenied;
}

// Creates the session key here and sends it wrapped: a fresh AES key encrypts the session key, and
// the controller's RSA public key encrypts that AES key. The certificate must therefore hold an
// RSA key.
int keyAgreementRsa(CHANNEL *channel, const PublicKeyContext &certificate)
{
    if (AlgorithmFamily(certificate.GetKeyAlgorithm()) != FAMILY_RSA)
        return VESKERR_AccessDenied;
    SecurityBlock &sec = *channel->security;
    WipedBytes<KEY_AGREEMENT_REQUEST_SIZE> request;
    WipedBytes<512> rsaOut;
    WipedBytes<64> wrapped;
    uint8_t *r = request.bytes;
    SymmetricKey wrappingKey(ALG_AES256_CBC);
    SymmetricCipher wrapper(&wrappingKey);
    size_t wrappedLength = 0, rsaLength = sizeof rsaOut.bytes;
    // The chain stops at the first failure, so nothing is sent with a key that was not generated,
    // bound to the cipher and wrapped. The two length checks matter because the scratch buffers
    // are separate from the request fields, and the copies below rely on the results fitting
    // there.
    bool ok = sec.sessionKey.Generate() == 0 && sec.cipher.SetKey(&sec.sessionKey) == 0 &&
              wrappingKey.Generate() == 0 && GenerateRandom(r + KA_CBC_IV, 16) == 0 &&
              wrapper.Encrypt(sec.sessionKey.GetKeyData(), 32, wrapped.bytes, &wrappedLength, r + KA_CBC_IV, 16) ==
                  0 &&
              wrappedLength <= KA_WRAPPED_ROOM &&
              certificate.Encrypt(wrappingKey.GetKeyData(), 32, rsaOut.bytes, &rsaLength) == 0 &&
              rsaLength <= KA_RSA_KEY_ROOM;
    if (!ok)
        return VESKERR_AccessDenied;
    PutU16(r + KA_RSA_KEY_LENGTH, static_cast<uint16_t>(rsaLength));
    std::memcpy(r + KA_RSA_KEY, rsaOut.bytes, rsaLength);
    PutU16(r + KA_WRAPPED_LENGTH, static_cast<uint16_t>(wrappedLength));
    std::memcpy(r + KA_WRAPPED, wrapped.bytes, wrappedLength);
    std::memcpy(r + KA_SEND_IV, sec.sendIv, IV_BLOCK_SIZE);
    // Mode 0 announces the RSA layout; the ECDHE path sends 1.
    r[KA_MODE] = 0;
    return keyAgreement(channel, r);
}

// Derives the session key on both sides from an exchange of public keys, so the key itself never
// travels. The peer key comes from the certificate response and must have passed checkController
// first, which verifies the signature over it.
int keyAgreementEcdhe(CHANNEL *channel, const CertificateResponse &answer)
{
    SecurityBlock &sec = *channel->security;
    WipedBytes<KEY_AGREEMENT_REQUEST_SIZE> request;
    uint8_t *r = request.bytes;
    ECDH ecdh;
    // Goes in as the room for the exported key and comes back as its real length, which is sent
    // along with it.
    size_t keyLength = KA_ECDH_KEY_ROOM;
    bool ok = ecdh.Init(ALG_ECDH_P384) == 0 && ecdh.GenerateKeyPair() == 0 &&
              ecdh.ExportPublicKey(r + KA_ECDH_KEY, &keyLength) == 0 &&
              ecdh.ImportPeerPublicKey(answer.ecdhKey, answer.ecdhKeyLength) == 0 && ecdh.ComputeSharedSecret() == 0 &&
              ecdh.DeriveKey(ECDH::DERIVE_KDF, sec.sessionKey) == 0 && sec.cipher.SetKey(&sec.sessionKey) == 0;
    if (!ok)
        return VESKERR_AccessDenied;
    PutU16(r + KA_ECDH_KEY_LENGTH, static_cast<uint16_t>(keyLength));
    std::memcpy(r + KA_SEND_IV, sec.sendIv, IV_BLOCK_SIZE);
    r[KA_MODE] = 1;
    return keyAgreement(channel, r);
}

// The controller's certificate must carry a valid signature over its key-
// agreement key, and must chain to a configured CA file when one exists.
int checkController(const PublicKeyContext &certificate, const CertificateResponse &answer)
{
    int validation = certificate.ValidateCertificate();
    if (validation)
        TALRIX_TRACE(TALRIX_DBG_ERROR, "Negotiate: controller certificate: %s\n", GetErrorText(validation));
    if (PublicKeyContext::HasTrustFiles() && certificate.VerifyChain() != 0) {
        TALRIX_TRACE(TALRIX_DBG_ERROR, "Negotiate: the controller certificate is not trusted\n");
        // Kept apart from the return code because other failures also end in VESKERR_AccessDenied;
        // VeskIsCertificateRefused lets callers tell this case from them.
        s_security.certificateRefused = true;
        return VESKERR_AccessDenied;
    }
    uint8_t digest[64];
    if (ComputeDigest(ALG_SHA512, answer.ecdhKey, answer.ecdhKeyLength, digest, sizeof digest) != 0 ||
        certificate.VerifyMsgDigest(ALG_SHA512, digest, sizeof digest, answer.signature, answer.signatureLength) !=
            0) {
        TALRIX_TRACE(TALRIX_DBG_ERROR, "Negotiate: the key-agreement key's signature does not verify\n");
        return VESKERR_AccessDenied;
    }
    return VESKERR_Success;
}

// Operation 0 of the login command logs in. On success the controller's token lands in the
// security block and the privilege bits in the shared record.
int loginWithPassword(CHANNEL *channel, const char *user, const char *password)
{
    WipedBytes<LOGIN_REQUEST_SIZE> request;
    uint8_t *r = request.bytes;
    SetHeader(r, LOGIN_REQUEST_SIZE, SEQ_PASSWORD_LOGIN, CMD_LOGIN, 1);
    PutU32(r + LOGIN_OPERATION, 0);
    // Copying at most LOGIN_TEXT_ROOM - 1 bytes into a zeroed buffer leaves a terminating zero;
    // longer text is cut at that point.
    std::strncpy(reinterpret_cast<char *>(r + LOGIN_USER), user, LOGIN_TEXT_ROOM - 1);
    std::strncpy(reinterpret_cast<char *>(r + LOGIN_PASSWORD), password, LOGIN_TEXT_ROOM - 1);
    WipedBytes<LOGIN_RESPONSE_ROOM> response;
    int rc = exchange(channel, r, response.bytes, sizeof response.bytes);
    uint32_t privileges = 0;
    if (rc == 0)
        rc = ParseLoginResponse(response.bytes, ResponseLength(response.bytes, sizeof response.bytes), privileges,
                                channel->security->token);
    if (rc == 0)
        s_security.privileges = privileges;
    return rc;
}

// Proves possession of the private key by signing the key agreement's hash, so it needs a
// completed keyAgreement on this channel and a context holding both certificate and private key.
int loginWithCertificate(CHANNEL *channel, const PublicKeyContext *context)
{
    SecurityBlock &sec = *channel->security;
    if (!context || !context->HasCertificate() || !context->HasPrivateKey())
        return VESKERR_AccessDenied;
    WipedBytes<CERTIFICATE_LOGIN_REQUEST_SIZE> request;
    uint8_t *r = request.bytes;
    size_t certificateLength = CL_CERTIFICATE_ROOM, signatureLength = CL_SIGNATURE_ROOM;
    if (context->ExportCertificate(r + CL_CERTIFICATE, &certificateLength) != 0 ||
        context->SignMsgDigest(ALG_SHA384, sec.kaHash, KA_HASH_SIZE, r + CL_SIGNATURE, &signatureLength) != 0)
        return VESKERR_AccessDenied;
    SetHeader(r, CERTIFICATE_LOGIN_REQUEST_SIZE, SEQ_CERTIFICATE_LOGIN, CMD_CERTIFICATE_LOGIN, 1);
    PutU32(r + CL_CERT_LENGTH, static_cast<uint32_t>(certificateLength));
    PutU32(r + CL_SIG_LENGTH, static_cast<uint32_t>(signatureLength));
    WipedBytes<CERTIFICATE_LOGIN_RESPONSE_ROOM> response;
    int rc = exchange(channel, r, response.bytes, sizeof response.bytes);
    // The hash serves a single login attempt and is cleared whatever the controller answered;
    // another certificate login needs a new key agreement.
    WipeMem(sec.kaHash, sizeof sec.kaHash);
    if (rc == 0)
        rc = ParseCertificateLoginResponse(response.bytes, ResponseLength(response.bytes, sizeof response.bytes),
                                           sec.token);
    if (rc == 0)
        s_security.privileges = kCertificatePrivileges;
    return rc;
}

// The stored name and password are turned into readable text only for the length of the login.
// Both copies go through WipeText on success and on failure alike.
int loginWithStoredPassword(CHANNEL *channel, const CREDENTIALS &stored)
{
    char *user = RevealText(stored.userName);
    char *password = RevealText(stored.password);
    int rc = user && password ? loginWithPassword(channel, user, password) : VESKERR_AccessDenied;
    WipeText(user);
    WipeText(password);
    return rc;
}

// Steps the last four bytes of the 12-byte GCM IV, for example 7 to 8. After 0xFFFFFFFF the
// counter returns to 0, and the first eight bytes never change. Both ends must step in the same
// rhythm, or decryption fails.
void incrementCounter(uint8_t *iv)
{
    PutU32(iv + 8, GetU32(iv + 8) + 1);
}

// Sends the login command with operation 1. A token whose first byte is zero means nobody logged
// in, which counts as success without any traffic; a closed or faulted channel cannot carry the
// request.
int logout(CHANNEL *channel)
{
    if (s_security.generation < 5)
        return VESKERR_NotSupported;
    if (!channel->security->token[0])
        return VESKERR_Success;
    if (!channel->hChannel || channel->bNeedsReset)
        return VESKERR_NotReady;
    uint8_t request[LOGIN_REQUEST_SIZE] = {};
    SetHeader(request, LOGIN_REQUEST_SIZE, SEQ_LOGOUT, CMD_LOGIN, 1);
    PutU32(request + LOGIN_OPERATION, 1);
    uint8_t response[LOGIN_RESPONSE_ROOM] = {};
    int rc = exchange(channel, request, response, sizeof response);
    return rc ? rc : ParseCommandStatus(response, ResponseLength(response, sizeof response));
}

} // namespace

// The cipher starts without a key; VeskSec_CreateChannel binds it to sessionKey. The zeroed token
// marks the channel as not logged in.
SecurityBlock::SecurityBlock() : sessionKey(ALG_AES256_GCM), cipher(nullptr)
{
    std::memset(sendIv, 0, sizeof sendIv);
    std::memset(recvIv, 0, sizeof recvIv);
    std::memset(token, 0, sizeof token);
    std::memset(kaHash, 0, sizeof kaHash);
}

void VeskSec_Initialize()
{
    // Sets the flag in both directions: a successful start also clears an earlier
    // VeskDisableSecurity.
    s_security.disabled = Initialize() != 0;
}

int VeskSec_CreateChannel(HCHANNEL channel)
{
    // Security may have been switched on again although the crypto module never started.
    if (Initialize() != 0)
        return VESKERR_NotSupported;
    return channel->security->cipher.SetKey(&channel->security->sessionKey) == 0 ? VESKERR_Success : ENOMEM;
}

int VeskSec_NegotiateEncryption(HCHANNEL channel)
{
    SecurityBlock &sec = *channel->security;
    s_security.certificateRefused = false;
    if (int rc = updateStatus(channel))
        return rc;
    // Above state 5 ECDHE is mandatory and the firmware must be newer than kEcdheMinimumFirmware.
    // At state 5 or below RSA is used unless the environment forces ECDHE.
    bool ecdhe = forceEcdhe() || s_security.securityState > 5;
    if (s_security.securityState > 5 && s_security.firmwareWord <= kEcdheMinimumFirmware)
        return VESKERR_AccessDenied;
    if (s_security.generation < 5)
        return VESKERR_NotSupported;

    uint8_t request[CERTIFICATE_REQUEST_SIZE] = {};
    SetHeader(request, sizeof request, SEQ_CERTIFICATE, CMD_CERTIFICATE, 1);
    PutU16(request + 8, 1);
    uint8_t response[CERTIFICATE_RESPONSE_ROOM] = {};
    CertificateResponse answer = {};
    int rc = exchange(channel, request, response, sizeof response);
    if (rc == 0)
        rc = ParseCertificateResponse(response, ResponseLength(response, sizeof response), answer);
    if (rc)
        return rc;

    PublicKeyContext certificate;
    if (certificate.ImportCertificate(answer.certificate, answer.certificateLength, PublicKeyContext::FORMAT_DER))
        return VESKERR_AccessDenied;
    if ((rc = checkController(certificate, answer)))
        return rc;

    // Clears the token of an earlier session and the IV bytes past the twelve random ones, since
    // the whole IV block is sent in the key agreement.
    std::memset(sec.sendIv, 0, sizeof sec.sendIv);
    std::memset(sec.token, 0, sizeof sec.token);
    if (GenerateRandom(sec.sendIv, 12) != 0)
        return VESKERR_AccessDenied;
    return ecdhe ? keyAgreementEcdhe(channel, answer) : keyAgreementRsa(channel, certificate);
}

// Starts by dropping the old token and privileges, so a failed login cannot leave earlier rights
// on record.
int VeskSec_Authenticate(HCHANNEL channel)
{
    s_security.privileges = 0;
    std::memset(channel->security->token, 0, TOKEN_SIZE);
    const CREDENTIALS &stored = VeskStoredCredentials();
    int rc;
    switch (stored.type) {
    // These types need no login: the channel stays encrypted with an all-zero token.
    case VESK_CredentialType_Default:
    case VESK_CredentialType_None:
    case VESK_CredentialType_SystemService:
        return VESKERR_Success;
    case VESK_CredentialType_ObscuredUserAndPassword:
        if (s_security.generation < 5)
            return VESKERR_NotSupported;
        rc = loginWithStoredPassword(channel, stored);
        break;
    case VESK_CredentialType_PublicKey:
        if (s_security.generation < 5)
            return VESKERR_NotSupported;
        rc = loginWithCertificate(channel, stored.keyContext);
        break;
    default:
        return VESKERR_AccessDenied;
    }
    if (rc)
        TALRIX_TRACE(TALRIX_DBG_ERROR, "Authenticate: login failed (%d)\n", rc);
    // A command the controller rejected means refused credentials here, so callers get 13 instead
    // of 8; other errors pass unchanged.
    return rc == VESKERR_CommandFailed ? VESKERR_AccessDenied : rc;
}

// Packets for a service other than 0 go in the clear, as do the commands needed before a key
// exists, and ping. The mask drops the command's top bit before the comparison.
bool VeskSec_IsProtected(const uint8_t *packet)
{
    if (packet[6] != 0)
        return false;
    uint16_t command = GetU16(packet + 4) & 0x7FFF;
    return command != CMD_STATUS && command != CMD_CERTIFICATE && command != CMD_KEY_AGREEMENT &&
           command != CMD_PING;
}

// Builds header, encrypted body, encrypted token and 16-byte tag in sendBuffer. The result points
// into that buffer, so it holds only until the next packet is prepared on this channel. The packet
// must have its full 8-byte header.
int VeskSec_PrepareSendPacket(HCHANNEL channel, const uint8_t *packet, size_t length, const uint8_t **out,
                              size_t *outLength)
{
    *outLength = 0;
    if (length + TOKEN_SIZE + 16 > VESK_MAX_PACKET)
        return VESKERR_InvalidSize;
    SecurityBlock &sec = *channel->security;
    uint8_t *buffer = sec.sendBuffer;
    std::memcpy(buffer, packet, length);
    std::memset(buffer + length, 0xFF, VESK_MAX_PACKET - length);
    buffer[7] |= 1;
    std::memcpy(buffer + length, sec.token, TOKEN_SIZE);
    size_t plain = length + TOKEN_SIZE;
    size_t encrypted = 0;
    if (sec.cipher.EncryptGcm(buffer + 8, plain - 8, buffer + 8, &encrypted, sec.sendIv, 12, buffer + plain, 16) != 0)
        return VESKERR_AccessDenied;
    // The header is not encrypted, so its size word must cover token and tag. Adding to the raw
    // word keeps the top two bits, as the checked total of at most 4096 cannot carry into them.
    PutU16(buffer, static_cast<uint16_t>(GetU16(packet) + TOKEN_SIZE + 16));
    incrementCounter(sec.sendIv);
    *out = buffer;
    *outLength = plain + 16;
    return VESKERR_Success;
}

// Passes unprotected packets through and decrypts the rest. With a size of 56, the body is bytes 8
// to 39 and the tag bytes 40 to 55, leaving a 40-byte plain packet.
int VeskSec_ProcessRecvPacket(HCHANNEL channel, const uint8_t *raw, size_t rawLength, uint8_t *out,
                              size_t capacity, size_t *outLength)
{
    *outLength = 0;
    if (!VeskSec_IsProtected(raw)) {
        *outLength = rawLength < capacity ? rawLength : capacity;
        std::memcpy(out, raw, *outLength);
        return VESKERR_Success;
    }
    SecurityBlock &sec = *channel->security;
    size_t size = GetU16(raw) & VESK_SIZE_MASK;
    // The minimum of 24 is the header plus the tag; it keeps the subtractions below from going
    // under zero.
    if (rawLength < size || size < 8 + 16)
        return EPROTO;
    size_t plain = size - 16;
    // Decrypting into workBuffer keeps the caller's buffer untouched when the tag does not match.
    uint8_t *work = sec.workBuffer;
    std::memcpy(work, raw, 8);
    PutU16(work, static_cast<uint16_t>(GetU16(raw) - 16));
    size_t decrypted = 0;
    int rc = sec.cipher.DecryptGcm(raw + 8, plain - 8, work + 8, &decrypted, sec.recvIv, 12, raw + plain, 16);
    // Advances even when decryption fails, because the received packet has used up its counter
    // value.
    incrementCounter(sec.recvIv);
    if (rc != 0) {
        TALRIX_TRACE(TALRIX_DBG_ERROR, "ProcessRecvPacket: decryption failed (%s)\n", GetErrorText(rc));
        return VESKERR_AccessDenied;
    }
    *outLength = plain < capacity ? plain : capacity;
    // The copy stops at capacity, while the header inside it still gives the full plain size.
    std::memcpy(out, work, *outLength);
    return VESKERR_Success;
}

// Hands out the login token, not the AES key of the channel. It fails with VESKERR_NotSupported
// when no login produced one.
int VeskSec_GetSessionKey(HCHANNEL channel, uint8_t *key, size_t *length)
{
    if (*length < TOKEN_SIZE)
        return VESKERR_BufferTooSmall;
    if (!channel->security->token[0])
        return VESKERR_NotSupported;
    std::memcpy(key, channel->security->token, TOKEN_SIZE);
    *length = TOKEN_SIZE;
    return VESKERR_Success;
}

void VeskSec_CloseChannel(HCHANNEL channel)
{
    // Logout must come first because it still needs the key, IVs and token. Its result is ignored,
    // since the wipe has to happen either way.
    SecurityBlock &sec = *channel->security;
    if (channel->bUsingSecurity)
        logout(channel);
    // The cipher lets go of the key before the key's bytes are overwritten with zeros.
    sec.cipher.SetKey(nullptr);
    uint8_t zero[32] = {};
    sec.sessionKey.SetKey(zero);
    WipeMem(sec.sendIv, sizeof sec.sendIv);
    WipeMem(sec.recvIv, sizeof sec.recvIv);
    WipeMem(sec.token, sizeof sec.token);
    WipeMem(sec.kaHash, sizeof sec.kaHash);
    WipeMem(sec.sendBuffer, sizeof sec.sendBuffer);
    WipeMem(sec.recvBuffer, sizeof sec.recvBuffer);
    WipeMem(sec.workBuffer, sizeof sec.workBuffer);
}

int VeskIsSecuritySupported()
{
    if (s_security.disabled)
        return 0;
    // Queries only while the generation is unknown; once known, later calls answer without
    // traffic.
    if (!s_security.generation)
        updateModuleStatus();
    uint32_t generation = s_security.generation;
    if (!generation)
        return -1;
    return generation < 5 ? 0 : 1;
}

void VeskDisableSecurity()
{
    s_security.disabled = true;
}

void VeskEnableSecurity()
{
    s_security.disabled = false;
}

int VeskIsCertificateRefused()
{
    return s_security.certificateRefused ? 1 : 0;
}

int VeskIsSecurityDisabled()
{
    return s_security.disabled ? 1 : 0;
}

// Releases the old credentials before processing the new ones, so a failure does not bring the old
// set back. Clearing the privileges makes the next privilege query log in again.
int VeskUseCredentials(const CREDENTIALS *credentials)
{
    if (!credentials)
        return VESKERR_InvalidParameter;
    CREDENTIALS &stored = VeskStoredCredentials();
    VeskFreeCredentials(&stored);
    s_security.privileges = 0;
    return TranslateErrorCode(ProcessCredentials(credentials, &stored));
}

int VeskHasCredentials()
{
    uint32_t generation = s_security.generation;
    // Answers 1 here because a disabled module or a controller of generation 1 to 4 has no use for
    // credentials.
    if (s_security.disabled || isOlderGeneration(generation))
        return 1;
    return VeskStoredCredentials().type != VESK_CredentialType_Default ? 1 : 0;
}

int VeskIsSecurityRequired()
{
    if (s_security.disabled || isOlderGeneration(s_security.generation))
        return 0;
    // Asks afresh on each call, as the state can change. If the query fails but an earlier one
    // succeeded, the last known state decides.
    if (updateModuleStatus() != VESKERR_Success && !s_security.generation)
        return -1;
    return s_security.securityState > kProductionSecurityState ? 1 : 0;
}

int VeskGetSecurityMode()
{
    if (s_security.disabled)
        return 1;
    // This call also refreshes the generation read below. State 4 gives 3; generation 5 with state
    // 3 gives 2; generation 3 gives 1; no answer at all gives 0.
    if (VeskIsSecurityRequired() == 1)
        return 3;
    const uint32_t generation = s_security.generation;
    if (generation > 4)
        return 2;
    return generation ? 1 : 0;
}

int VeskVerifyCredentials()
{
    if (s_security.disabled)
        return VESKERR_NotSupported;
    // Only a definite 0 ends the check early; with -1 the channel attempt below decides.
    if (VeskIsSecuritySupported() == 0)
        return VESKERR_Success;
    HCHANNEL channel = nullptr;
    int rc = VeskCreateSpecial(&channel, kCredentialCheckChannel);
    if (rc)
        return rc;
    uint8_t request[8];
    uint8_t response[PROBE_RESPONSE_ROOM] = {};
    SetHeader(request, sizeof request, SEQ_PROBE, CMD_PROBE, 0);
    rc = exchange(channel, request, response, sizeof response, kStatusTimeoutMs);
    VeskClose(channel);
    // The exchange can succeed while the probe itself is refused: the word after the header
    // carries the command's status.
    if (rc == VESKERR_Success && GetU32(response + 8) != 0)
        rc = VESKERR_CommandFailed;
    return rc == VESKERR_CommandFailed ? VESKERR_AccessDenied : rc;
}

// The output is written even when verification fails, so the return code must be checked.
// Credentials that need no login leave the privileges at 0, and each call then verifies again.
int VeskGetUserPrivileges(uint32_t *privileges)
{
    if (!privileges)
        return VESKERR_InvalidParameter;
    int rc = VESKERR_Success;
    if (!s_security.privileges)
        rc = VeskVerifyCredentials();
    *privileges = s_security.privileges;
    return rc;
}

// Several library codes share one channel code, so the translation cannot be reversed; codes not
// listed become VESKERR_GeneralFailure.
int TranslateErrorCode(int libraryResult)
{
    switch (libraryResult) {
    case TALRIX_RC_Success:
        return VESKERR_Success;
    case TALRIX_RC_Canceled:
        return VESKERR_NotReady;
    case TALRIX_RC_ConflictingOptions:
    case TALRIX_RC_InvalidData:
        return EPROTO;
    case TALRIX_RC_InvalidParameter:
    case TALRIX_RC_MissingParameter:
        return VESKERR_InvalidParameter;
    case TALRIX_RC_AccessDenied:
        return VESKERR_AccessDenied;
    case TALRIX_RC_NotSupported:
        return VESKERR_NotSupported;
    default:
        return VESKERR_GeneralFailure;
    }
}
