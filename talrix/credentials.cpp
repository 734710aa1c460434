/*
 * Turns a caller's credential record into a block in a uniform form, to be released with
 * VeskFreeCredentials. Names and passwords become obscured copies, while certificates and smart
 * cards become a key context. The block's type decides what the release frees, so it is set before
 * anything that needs freeing is stored. Cases that can fail halfway leave the switch with break,
 * and the block is then released before the error is returned.
 */
#include "credentials.h"

#include "memory.h"
#include "obscure.h"
#include "publickeycontext.h"
#include "talrixrc.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

using talrix::crypto::PublicKeyContext;

namespace {

CREDENTIALS s_stored; // zero before any code runs

bool readFile(const char *path, std::vector<uint8_t> &bytes)
{
    FILE *file = path ? std::fopen(path, "rb") : nullptr;
    if (!file)
        return false;
    bytes.clear();
    uint8_t chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    // fread returns 0 at the end of the file and on an error alike, so the two are told apart
    // here. An empty file succeeds with no bytes.
    bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

// Maps a key-context failure: -2 and -4 pass, anything else is -8.
int contextResult(int rc)
{
    if (rc == TALRIX_RC_Success || rc == TALRIX_RC_InvalidParameter || rc == TALRIX_RC_NotSupported)
        return rc;
    return TALRIX_RC_AccessDenied;
}

int importPair(PublicKeyContext &context, const uint8_t *certificate, size_t certificateLength,
               const uint8_t *key, size_t keyLength, const char *passPhrase)
{
    // The key is tried only once the certificate is in.
    int rc = context.ImportCertificate(certificate, certificateLength);
    if (rc == TALRIX_RC_Success)
        rc = context.ImportPrivateKey(key, keyLength, passPhrase);
    return rc;
}

// Loads a certificate context from the first source the record gives.
int loadCertificate(const CREDENTIALS &record, PublicKeyContext &context, const char *passPhrase)
{
    // Hold the file contents until the import calls have returned.
    std::vector<uint8_t> first, second;
    // The order is name, PFX file, PFX data, file pair, data pair. The first one present decides:
    // if it fails, the later ones are not tried.
    if (record.certificateName)
        return context.ImportCertificateByName(record.certificateName);
    if (record.pfxFile) {
        if (!readFile(record.pfxFile, first))
            return TALRIX_RC_AccessDenied;
        return context.ImportPFX(first.data(), first.size(), passPhrase);
    }
    if (record.pfxData && record.pfxLength)
        return context.ImportPFX(record.pfxData, record.pfxLength, passPhrase);
    if (record.certificateFile || record.privateKeyFile) {
        // Half a pair is an error, even if the record also has both parts in memory.
        if (!record.certificateFile || !record.privateKeyFile)
            return TALRIX_RC_InvalidParameter;
        if (!readFile(record.certificateFile, first) || !readFile(record.privateKeyFile, second))
            return TALRIX_RC_AccessDenied;
        return importPair(context, first.data(), first.size(), second.data(), second.size(), passPhrase);
    }
    if (record.certificateData && record.certificateLength && record.privateKeyData && record.privateKeyLength)
        return importPair(context, record.certificateData, record.certificateLength, record.privateKeyData,
                          record.privateKeyLength, passPhrase);
    return TALRIX_RC_InvalidParameter;
}

int processCertificate(const CREDENTIALS &record, CREDENTIALS &block)
{
    // The block holds a context from here on, so it takes the type under which VeskFreeCredentials
    // deletes it if loading fails.
    block.type = VESK_CredentialType_PublicKey;
    block.keyContext = new PublicKeyContext();
    // A readable copy that exists only for the import and is wiped right after it, whether or not
    // the import worked. The record's own pass phrase is left as it was.
    char *revealed = record.passPhraseObscured ? talrix::RevealText(record.passPhrase) : nullptr;
    const char *passPhrase = record.passPhraseObscured ? revealed : record.passPhrase;
    int rc = contextResult(loadCertificate(record, *block.keyContext, passPhrase));
    talrix::WipeText(revealed);
    return rc;
}

} // namespace

int ProcessCredentials(const CREDENTIALS *record, CREDENTIALS *block)
{
    if (!record || !block)
        return TALRIX_RC_InvalidParameter;
    // Record and block must be different objects, as this would erase the input.
    std::memset(block, 0, sizeof *block);
    int rc = TALRIX_RC_Success;
    switch (record->type) {
    case VESK_CredentialType_Default:
    case VESK_CredentialType_None:
        block->type = VESK_CredentialType_None;
        return TALRIX_RC_Success;
    case VESK_CredentialType_SystemService:
    case VESK_CredentialType_Stored:
        block->type = record->type; // kept, though not supported here
        return TALRIX_RC_NotSupported;
    case VESK_CredentialType_UserAndPassword:
    case VESK_CredentialType_ObscuredUserAndPassword:
        if (!record->userName || !record->password) {
            rc = TALRIX_RC_InvalidParameter;
            break;
        }
        // Both input forms end up obscured, so the block's users have one form to handle.
        block->type = VESK_CredentialType_ObscuredUserAndPassword;
        if (record->type == VESK_CredentialType_UserAndPassword) {
            block->userName = talrix::ObscureText(record->userName);
            block->password = talrix::ObscureText(record->password);
        } else {
            // Already obscured, so copied as it is. The block owns its copies and can be released
            // apart from the record.
            block->userName = talrix::DuplicateText(record->userName);
            block->password = talrix::DuplicateText(record->password);
        }
        return TALRIX_RC_Success;
    case VESK_CredentialType_Certificate:
        rc = processCertificate(*record, *block);
        break;
    case VESK_CredentialType_SmartCard:
        block->type = VESK_CredentialType_PublicKey;
        block->keyContext = new PublicKeyContext();
        rc = block->keyContext->UseCardCertificate();
        // Canceled passes here, unlike in contextResult, so the caller can tell a user who backed
        // out from a refused card.
        if (rc != TALRIX_RC_NotSupported && rc != TALRIX_RC_Canceled && rc != TALRIX_RC_Success)
            rc = TALRIX_RC_AccessDenied;
        break;
    case VESK_CredentialType_PublicKey:
        block->type = VESK_CredentialType_PublicKey;
        block->keyContext = record->keyContext;
        // The context is borrowed: this flag stops VeskFreeCredentials from deleting it, and the
        // caller must keep it alive while the block is in use.
        block->callerOwnsContext = 1;
        return TALRIX_RC_Success;
    case VESK_CredentialType_SessionToken:
        // A flat copy: any pointers in it are shared with the record, and releasing this type
        // frees none of them.
        std::memcpy(block, record, sizeof *block);
        return TALRIX_RC_Success;
    default:
        return TALRIX_RC_InvalidParameter;
    }
    if (rc != TALRIX_RC_Success)
        VeskFreeCredentials(block);
    return rc;
}

void VeskFreeCredentials(CREDENTIALS *record)
{
    if (!record)
        return;
    switch (record->type) {
    case VESK_CredentialType_UserAndPassword:
    case VESK_CredentialType_ObscuredUserAndPassword:
        talrix::WipeText(record->userName);
        talrix::WipeText(record->password);
        break;
    case VESK_CredentialType_Certificate:
        // An obscured pass phrase is the record's own copy (the command-line parser makes one).
        if (record->passPhraseObscured)
            talrix::WipeText(record->passPhrase);
        break;
    case VESK_CredentialType_PublicKey:
        // Contexts created by ProcessCredentials have the flag at zero from the initial clearing,
        // so they are deleted here.
        if (!record->callerOwnsContext)
            delete record->keyContext;
        break;
    default:
        break;
    }
    // Done for every type, after the pointers have been used. The record's own memory stays with
    // the caller.
    talrix::WipeMem(record, sizeof *record);
}

// Hands out the one record of the process by reference, so a change by one caller is seen by all;
// no lock is taken here.
CREDENTIALS &VeskStoredCredentials()
{
    return s_stored;
}
