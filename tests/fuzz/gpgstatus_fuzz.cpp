// gpg's status output, read for the signer of a valid signature.
#include "configurecommandexecutor.h"
#include "fuzzsupport.h"

#include <QRegularExpression>

// Asks for the signer in arbitrary status bytes and allows two outcomes: an empty string, or
// exactly 40 digits in upper-case hex from bytes that contain the VALIDSIG marker.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray status(reinterpret_cast<const char *>(data), int(size));
    const QString signer = CConfigureCommandExecutor::validSignatureFingerprint(status);
    static const QRegularExpression fingerprint("^[0-9A-F]{40}$");
    fuzz::check(signer.isEmpty() || fingerprint.match(signer).hasMatch(), "a signer is a whole fingerprint");
    fuzz::check(signer.isEmpty() || status.contains("[GNUPG:] VALIDSIG "), "only a VALIDSIG line names a signer");
    return 0;
}
