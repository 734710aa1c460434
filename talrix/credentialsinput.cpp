#include "credentials.h"

#include "memory.h"
#include "obscure.h"
#include "talrixbuffer.h"
#include "talrixrc.h"
#include "talrixstring.h"
#include "vesksec.h"
#include "wholefile.h"

#include <cstring>
#include <strings.h>

namespace {

const char kFormatPlain[] = "plain";
const char kFormatEncoded[] = "encoded";
const size_t kMaxTokenLength = sizeof(CREDENTIALS::token) - 1;

// Replaces an owned text of the record, wiping the old one.
void setText(char *&field, const char *value)
{
    talrix::WipeText(field);
    field = talrix::DuplicateText(value);
}

// The type a credential-format value gives, or 0 for a value that names no format.
uint32_t formatType(const char *value)
{
    if (!strcasecmp(value, kFormatPlain))
        return VESK_CredentialType_UserAndPassword;
    if (!strcasecmp(value, kFormatEncoded))
        return VESK_CredentialType_ObscuredUserAndPassword;
    return 0;
}

// The lines of a credentials file: "name=value", blank lines and "#" or ";" comments.
void readCredentialLines(CREDENTIALS *record, char *text)
{
    for (char *line = text; line;) {
        char *end = std::strchr(line, '\n');
        if (end)
            *end = '\0';
        talrix::String name, value;
        const char *first = line + std::strspn(line, " \t\r\v\f");
        if (*first != '#' && *first != ';' && talrix::SplitKeyValue(line, name, value, '=')) {
            if (name.EqualsNoCase("credfmt")) {
                if (uint32_t type = formatType(value.Text()))
                    record->type = type;
            } else if (name.EqualsNoCase("user")) {
                setText(record->userName, value.Text());
            } else if (name.EqualsNoCase("password")) {
                setText(record->password, value.Text());
            }
        }
        line = end ? end + 1 : nullptr;
    }
}

// --- command-line switches ---

enum class Switch {
    User,
    Password,
    CertificateFile,
    PrivateKeyFile,
    PfxFile,
    NamedCertificate,
    PassPhrase,
    SmartCard,
    Token,
    CredentialFile,
    CredentialFormat,
    Encoded,
    NoSecurity,
};

struct SwitchName {
    const char *name;
    Switch kind;
    int disableBit; // -1: cannot be disabled
};

// Bit 0 of the disable flags keeps single-hyphen words as arguments.
const int kSingleHyphenBit = 0;

const SwitchName kSwitches[] = {
    {"U", Switch::User, 1},
    {"USER", Switch::User, 2},
    {"OSTRELUSER", Switch::User, -1},
    {"BMCUSER", Switch::User, -1},
    {"P", Switch::Password, 1},
    {"PW", Switch::Password, 3},
    {"OSTRELPW", Switch::Password, -1},
    {"BMCPW", Switch::Password, -1},
    {"CERT", Switch::CertificateFile, 4},
    {"CERTFILE", Switch::CertificateFile, 4},
    {"OSTRELCERT", Switch::CertificateFile, -1},
    {"BMCCERT", Switch::CertificateFile, -1},
    {"KEY", Switch::PrivateKeyFile, 5},
    {"OSTRELKEY", Switch::PrivateKeyFile, -1},
    {"BMCKEY", Switch::PrivateKeyFile, -1},
    {"PFX", Switch::PfxFile, 6},
    {"OSTRELPFX", Switch::PfxFile, -1},
    {"BMCPFX", Switch::PfxFile, -1},
    {"NC", Switch::NamedCertificate, 7},
    {"NAMEDCERT", Switch::NamedCertificate, -1},
    {"KP", Switch::PassPhrase, 8},
    {"OSTRELKP", Switch::PassPhrase, -1},
    {"BMCKP", Switch::PassPhrase, -1},
    {"CAC", Switch::SmartCard, 9},
    {"SMARTCARD", Switch::SmartCard, -1},
    {"ST", Switch::Token, 10},
    {"AUTHTOKEN", Switch::Token, -1},
    {"SESSIONTOKEN", Switch::Token, -1},
    {"C", Switch::CredentialFile, 11},
    {"CREDFILE", Switch::CredentialFile, -1},
    {"OSTRELCRED", Switch::CredentialFile, -1},
    {"BMCCRED", Switch::CredentialFile, -1},
    {"CREDFMT", Switch::CredentialFormat, -1},
    {"OSTRELCREDFMT", Switch::CredentialFormat, -1},
    {"BMCCREDFMT", Switch::CredentialFormat, -1},
    {"ENC", Switch::Encoded, 12},
    {"NOSEC", Switch::NoSecurity, 13},
};

// The credential switch an argument names, or null when it stays an argument.
const SwitchName *findSwitch(const char *argument, uint32_t disableFlags)
{
    if (argument[0] != '-' || !argument[1])
        return nullptr;
    const bool doubleHyphen = argument[1] == '-';
    if (!doubleHyphen && (disableFlags >> kSingleHyphenBit & 1))
        return nullptr;
    const char *name = argument + (doubleHyphen ? 2 : 1);
    for (const SwitchName &entry : kSwitches)
        if (!strcasecmp(name, entry.name))
            return entry.disableBit >= 0 && (disableFlags >> entry.disableBit & 1) ? nullptr : &entry;
    return nullptr;
}

bool takesValue(Switch kind)
{
    return kind != Switch::SmartCard && kind != Switch::Encoded && kind != Switch::NoSecurity;
}

// Hides a secret the caller's argument vector still holds.
void maskArgument(char *value)
{
    std::memset(value, 'X', std::strlen(value));
}

// The type the record takes for a switch of this group, or -15 when it already has another.
int claimType(CREDENTIALS *record, uint32_t wanted)
{
    if (record->type == 0) {
        record->type = wanted;
        return TALRIX_RC_Success;
    }
    return record->type == wanted ? TALRIX_RC_Success : TALRIX_RC_ConflictingOptions;
}

int claimUserType(CREDENTIALS *record)
{
    if (record->type == VESK_CredentialType_UserAndPassword || record->type == VESK_CredentialType_ObscuredUserAndPassword)
        return TALRIX_RC_Success;
    return claimType(record, VESK_CredentialType_UserAndPassword);
}

int applyFormat(CREDENTIALS *record, uint32_t type)
{
    if (int rc = claimUserType(record))
        return rc;
    if (type == VESK_CredentialType_UserAndPassword && record->type == VESK_CredentialType_ObscuredUserAndPassword)
        return TALRIX_RC_ConflictingOptions; // "plain" after an encoded switch
    record->type = type;
    return TALRIX_RC_Success;
}

int applySwitch(CREDENTIALS *record, Switch kind, char *value)
{
    const uint32_t certificate = VESK_CredentialType_Certificate;
    int rc = TALRIX_RC_Success;
    switch (kind) {
    case Switch::User:
    case Switch::Password:
        if ((rc = claimUserType(record)))
            return rc;
        setText(kind == Switch::User ? record->userName : record->password, value);
        maskArgument(value);
        return rc;
    case Switch::CertificateFile:
    case Switch::PrivateKeyFile:
    case Switch::PfxFile:
    case Switch::NamedCertificate:
        if ((rc = claimType(record, certificate)))
            return rc;
        // Paths and names stay in the caller's argument vector.
        (kind == Switch::CertificateFile  ? record->certificateFile
         : kind == Switch::PrivateKeyFile ? record->privateKeyFile
         : kind == Switch::PfxFile        ? record->pfxFile
                                          : record->certificateName) = value;
        return rc;
    case Switch::PassPhrase:
        if ((rc = claimType(record, certificate)))
            return rc;
        // Kept obscured, as the argument is masked.
        talrix::WipeText(record->passPhrase);
        record->passPhrase = talrix::ObscureText(value);
        record->passPhraseObscured = 1;
        maskArgument(value);
        return rc;
    case Switch::SmartCard:
        return claimType(record, VESK_CredentialType_SmartCard);
    case Switch::Token:
        if (std::strlen(value) > kMaxTokenLength)
            return TALRIX_RC_InvalidParameter;
        if ((rc = claimType(record, VESK_CredentialType_SessionToken)))
            return rc;
        record->tokenLength = uint32_t(std::strlen(value));
        std::memset(record->token, 0, sizeof record->token);
        std::memcpy(record->token, value, record->tokenLength);
        maskArgument(value);
        return rc;
    case Switch::CredentialFile:
        if (record->type != 0)
            return TALRIX_RC_ConflictingOptions;
        return LoadCredentialsFromFile(record, value);
    case Switch::CredentialFormat:
        if (uint32_t type = formatType(value))
            return applyFormat(record, type);
        return TALRIX_RC_InvalidParameter;
    case Switch::Encoded:
        return applyFormat(record, VESK_CredentialType_ObscuredUserAndPassword);
    case Switch::NoSecurity:
        return record->type == 0 ? (record->type = VESK_CredentialType_None, TALRIX_RC_Success)
                                 : TALRIX_RC_ConflictingOptions;
    }
    return TALRIX_RC_InvalidParameter;
}

// The certificate sources that exclude or need each other.
int checkCertificateSources(const CREDENTIALS *record)
{
    if (record->type != VESK_CredentialType_Certificate)
        return TALRIX_RC_Success;
    const bool pfx = record->pfxFile, file = record->certificateFile, key = record->privateKeyFile,
               named = record->certificateName;
    if ((pfx && (file || key || named)) || (file && (!key || named)) || (named && key))
        return TALRIX_RC_ConflictingOptions;
    return TALRIX_RC_Success;
}

} // namespace

int LoadCredentialsFromFile(CREDENTIALS *record, const char *path)
{
    if (!record)
        return TALRIX_RC_InvalidParameter;
    VeskFreeCredentials(record);
    record->type = VESK_CredentialType_UserAndPassword;
    talrix::Buffer file;
    if (!talrix::ReadWholeFile(file, path))
        return TALRIX_RC_GeneralFailure;
    readCredentialLines(record, reinterpret_cast<char *>(file.Data()));
    talrix::WipeMem(file.Data(), file.Length());
    if (!record->userName || !record->password) {
        VeskFreeCredentials(record);
        return TALRIX_RC_InvalidData;
    }
    return TALRIX_RC_Success;
}

int SaveCredentialsToFile(const CREDENTIALS *record, const char *path)
{
    if (!record || !record->userName || !record->password
        || (record->type != VESK_CredentialType_UserAndPassword
            && record->type != VESK_CredentialType_ObscuredUserAndPassword))
        return TALRIX_RC_InvalidData;
    const bool plain = record->type == VESK_CredentialType_UserAndPassword;
    char *user = plain ? talrix::ObscureText(record->userName) : nullptr;
    char *password = plain ? talrix::ObscureText(record->password) : nullptr;
    talrix::String text("# Management processor credentials\ncredfmt=encoded\n");
    text.AppendFormat("user=%s\npassword=%s\n", plain ? (user ? user : "") : record->userName,
                      plain ? (password ? password : "") : record->password);
    const bool written = talrix::ReplaceFileWith(path, text.Text(), text.Length());
    talrix::WipeMem(const_cast<char *>(text.Text()), text.Length());
    talrix::WipeText(user);
    talrix::WipeText(password);
    return written ? TALRIX_RC_Success : TALRIX_RC_GeneralFailure;
}

int ParseCredentials(CREDENTIALS *record, int *argc, char ***argv, uint32_t disableFlags)
{
    if (!record || !argc || !argv || !*argv || *argc < 1)
        return TALRIX_RC_InvalidParameter;
    char **arguments = *argv;
    const int count = *argc;
    char **remaining = static_cast<char **>(talrix::AllocZeroedMem(size_t(count) + 1, sizeof(char *)));
    int kept = 0;
    remaining[kept++] = arguments[0];
    int rc = TALRIX_RC_Success;
    for (int i = 1; i < count && rc == TALRIX_RC_Success; ++i) {
        const SwitchName *found = arguments[i] ? findSwitch(arguments[i], disableFlags) : nullptr;
        if (!found) {
            remaining[kept++] = arguments[i];
            continue;
        }
        char *value = nullptr;
        if (takesValue(found->kind)) {
            if (i + 1 >= count || !arguments[i + 1]) {
                rc = TALRIX_RC_MissingParameter;
                break;
            }
            value = arguments[++i];
        }
        rc = applySwitch(record, found->kind, value);
    }
    if (rc == TALRIX_RC_Success)
        rc = checkCertificateSources(record);
    if (rc != TALRIX_RC_Success) {
        talrix::FreeMem(remaining);
        VeskFreeCredentials(record);
        return rc;
    }
    *argc = kept;
    *argv = remaining;
    return TALRIX_RC_Success;
}

int VeskLoadCredentials(CREDENTIALS *record, const char *path)
{
    return TranslateErrorCode(LoadCredentialsFromFile(record, path));
}

int VeskSaveCredentials(const CREDENTIALS *record, const char *path)
{
    return TranslateErrorCode(SaveCredentialsToFile(record, path));
}
