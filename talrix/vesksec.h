#pragma once

#include "vesk.h"

#include <cstddef>
#include <cstdint>

struct CREDENTIALS;

// Channel security: key agreement, packet protection and logins.

// Used by the channel layer.
void VeskSec_Initialize();
int VeskSec_CreateChannel(HCHANNEL channel);
int VeskSec_NegotiateEncryption(HCHANNEL channel);
int VeskSec_Authenticate(HCHANNEL channel);
// True when the packet travels encrypted on a secured channel.
bool VeskSec_IsProtected(const uint8_t *packet);
int VeskSec_PrepareSendPacket(HCHANNEL channel, const uint8_t *packet, size_t length, const uint8_t **out,
                              size_t *outLength);
int VeskSec_ProcessRecvPacket(HCHANNEL channel, const uint8_t *raw, size_t rawLength, uint8_t *out,
                              size_t capacity, size_t *outLength);
int VeskSec_GetSessionKey(HCHANNEL channel, uint8_t *key, size_t *length);
void VeskSec_CloseChannel(HCHANNEL channel);
// 1 supported, 0 not supported or disabled, -1 unknown.
int VeskIsSecuritySupported();

// Used by the rest of the program.
void VeskDisableSecurity();
void VeskEnableSecurity();
int VeskIsSecurityDisabled();
// 1 when the last negotiation refused the controller's certificate: a CA file exists and does
// not vouch for it.
int VeskIsCertificateRefused();
int VeskUseCredentials(const CREDENTIALS *credentials);
int VeskHasCredentials();
// 1 when the controller requires secured channels, 0 when not, -1 when its status is unknown.
int VeskIsSecurityRequired();
// 3 required, 2 supported, 1 not supported or disabled, 0 unknown.
int VeskGetSecurityMode();
// Logs a channel in with the stored credentials and sends the credential probe: 0, 13 when
// refused, 95 with security disabled.
int VeskVerifyCredentials();
// The privilege bits of the last login, verifying the credentials first when there are none.
int VeskGetUserPrivileges(uint32_t *privileges);
// Library result code to channel result code.
int TranslateErrorCode(int libraryResult);

