// Output of the checksum and signature tools and the checksum lists. The first line is the
// file name looked for, the rest the output.
#include "fuzzsupport.h"
#include "securityutilitylinux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString input = fuzz::text(data, size);
    const QString name = input.section('\n', 0, 0);
    const QString output = input.section('\n', 1);
    CSecurityUtilityLinux::checksumOutcome(output, name);
    for (const QString &good : CSecurityUtilityLinux::goodSignatureNames(output))
        fuzz::check(!good.contains('/'), "a signed file's name is bare", good);
    const QString signature = CSecurityUtilityLinux::headerSignatureLine(output);
    fuzz::check(signature.isEmpty() || signature.startsWith("Signature"), "the line is the signature's", signature);
    const QString digest = CSecurityUtilityLinux::readChecksumList(output).value(name);
    fuzz::check(digest.isEmpty() || output.contains(digest), "the digest is the list's");
    CSecurityUtilityLinux utility;
    utility.getEngineVersions(output.split('\n'));
    return 0;
}
