/*
 * Defines the numeric results that the key and cipher classes return, together with the lookup of
 * their texts. Zero is success and failures run down without gaps, because GetErrorText uses the
 * negated value as a table index.
 */
#pragma once

// Result codes of the library's object layers: 0 success, negative failure.
enum TALRIX_RC {
    // Zero is success, so a result tested as a boolean is true on failure.
    TALRIX_RC_Success = 0,
    TALRIX_RC_GeneralFailure = -1,
    TALRIX_RC_InvalidParameter = -2,
    TALRIX_RC_InvalidDataFormat = -3,
    TALRIX_RC_NotSupported = -4,
    TALRIX_RC_DriverNotInstalled = -5,
    TALRIX_RC_InvalidServerName = -6,
    TALRIX_RC_CannotConnect = -7,
    TALRIX_RC_AccessDenied = -8,
    TALRIX_RC_CertificateRequired = -9,
    TALRIX_RC_CardCredentialsRequired = -10,
    TALRIX_RC_NotConnected = -11,
    TALRIX_RC_HttpErrorStatus = -12,
    TALRIX_RC_IOError = -13,
    TALRIX_RC_MissingParameter = -14,
    TALRIX_RC_ConflictingOptions = -15,
    TALRIX_RC_InvalidData = -16,
    TALRIX_RC_InvalidSize = -17,
    TALRIX_RC_BufferTooSmall = -18,
    TALRIX_RC_InvalidAlgorithm = -19,
    TALRIX_RC_InvalidOperation = -20,
    TALRIX_RC_IncorrectGcmTag = -21,
    TALRIX_RC_IncorrectSignature = -22,
    TALRIX_RC_IncorrectPassword = -23,
    TALRIX_RC_KeyMismatch = -24,
    TALRIX_RC_SelfSignedCertificate = -25,
    TALRIX_RC_DefaultCertificate = -26,
    TALRIX_RC_ChainNotValidated = -27,
    TALRIX_RC_CertificateExpired = -28,
    TALRIX_RC_CertificateRevoked = -29,
    TALRIX_RC_TimedOut = -30,
    TALRIX_RC_Canceled = -31,
    TALRIX_RC_PrivateKeyUnavailable = -32,
    TALRIX_RC_NotFound = -33,
    // The lowest code, and the lower bound in GetErrorText; a code added below it must extend that
    // check and the text table.
    TALRIX_RC_EndOfFile = -34,
};

namespace talrix {
// Constant text of a result code; "UNKNOWN" outside 0..-34.
const char *GetErrorText(int code);
}
