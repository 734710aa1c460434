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

// A credentials file: "credfmt=plain|encoded", "user=" and "password=" lines (names without
// case), blank lines and "#" or ";" comments. Releases the record first; 0, -1 unreadable,
// -16 without both user name and password.
int LoadCredentialsFromFile(CREDENTIALS *record, const char *path);
// Writes a type 4 or 5 record (-16 otherwise) in the encoded form, obscured, to a file of
// mode 0600 that replaces the path whole; 0 or -1.
int SaveCredentialsToFile(const CREDENTIALS *record, const char *path);
// Takes the credential switches out of a command line into the record. On success the
// vector is a new one (free it with FreeMem) of the remaining arguments, program name first;
// file paths and certificate names point into the caller's arguments, whose secrets are
// overwritten with "X". 0, -14 a switch without its value, -15 conflicting switches, -2 an
// invalid value, or the credentials file's result; on failure the record is released.
int ParseCredentials(CREDENTIALS *record, int *argc, char ***argv, uint32_t disableFlags);
// The file operations with channel result codes.
int VeskLoadCredentials(CREDENTIALS *record, const char *path);
int VeskSaveCredentials(const CREDENTIALS *record, const char *path);
