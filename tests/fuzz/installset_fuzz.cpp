// The offline deploy's install set, read from a USB medium.
#include "fuzzsupport.h"
#include "highsecurityofflinedeploycommandexecutor.h"

#include <QRegularExpression>

// Parses the input as an install set and checks the file name of each entry that comes back; a
// text that yields no entries passes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    static const QRegularExpression unsafe("[/*?\\[\\]]");
    for (const auto &entry : CHighSecurityOfflineDeployCommandExecutor::parseInstallSet(text)) {
        // The character check below would let ".." through, which leads to the parent folder
        // without a slash.
        fuzz::check(!entry.filename.isEmpty() && entry.filename != "..", "a plain file name");
        fuzz::check(!entry.filename.contains(unsafe), "no path or wildcard in a copied name");
    }
    return 0;
}
