#pragma once

#include <cstdint>

namespace talrix {
namespace crypto {
class PublicKeyContext;
}
} // namespace talrix

enum VESK_CredentialType : uint32_t {
    VESK_CredentialType_Default = 0,
    VESK_CredentialType_None = 1,
    VESK_CredentialType_SystemService = 2,
    VESK_CredentialType_Stored = 3,
    VESK_CredentialType_UserAndPassword = 4,
    VESK_CredentialType_ObscuredUserAndPassword = 5,
    VESK_CredentialType_Certificate = 6,
    VESK_CredentialType_SmartCard = 7,
    VESK_CredentialType_PublicKey = 8,
    VESK_CredentialType_SessionToken = 9,
};

// Controller credentials as callers give them and as the library stores them.
struct CREDENTIALS {
    uint32_t type;
    uint32_t tokenLength;
    union {
        struct {
            union {
                char *userName;                                  // types 4, 5
                char *certificateName;                           // type 6
                talrix::crypto::PublicKeyContext *keyContext;   // type 8
            };
            union {
                char *password;      // types 4, 5
                char *pfxFile;       // type 6
                uint32_t callerOwnsContext; // stored type 8
            };
            char *certificateFile;
            char *privateKeyFile;
            char *passPhrase;
            uint32_t passPhraseObscured;
            const uint8_t *pfxData;
            uint64_t pfxLength;
            const uint8_t *certificateData;
            uint64_t certificateLength;
            const uint8_t *privateKeyData;
            uint64_t privateKeyLength;
        };
        char token[97]; // type 9: at most 96 characters and a zero
    };
};

// Converts a caller's record into the stored form (library result code):
// user names and passwords obscured (type 5), certificates as a key context (type 8).
int ProcessCredentials(const CREDENTIALS *record, CREDENTIALS *block);
// Frees what a record owns, wiping texts first, and zero-fills it.
void VeskFreeCredentials(CREDENTIALS *record);
// The process's stored-credentials block, read by every channel login.
CREDENTIALS &VeskStoredCredentials();
