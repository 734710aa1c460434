// The command line and SET validation. A 0x01 byte in the input stands for a secret; a
// secret that appears only as the value of a credential word must never reach a log record.
#include "agentlog.h"
#include "commandlineparser.h"

namespace {

const QString kSecret = QStringLiteral("Fz7secretVALUE");

// Only as the value of OSTRELUSERNAME or OSTRELPASSWORD words.
bool onlyCredential(const QString &line)
{
    int inCredentials = 0;
    for (const QString &word : line.split(QLatin1Char(' '))) {
        const QString name = word.section(QLatin1Char('='), 0, 0).toUpper();
        if (word.contains(QLatin1Char('=')) && (name == "OSTRELPASSWORD" || name == "OSTRELUSERNAME"))
            inCredentials += word.count(kSecret);
    }
    return inCredentials && inCredentials == line.count(kSecret);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::startAgentLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString line = fuzz::text(data, size).replace(QChar(1), kSecret);
    CCommandLineParser parser(nullptr);
    parser.parse(line);
    const QString log = fuzz::takeAgentLog();
    if (onlyCredential(line))
        fuzz::check(!log.contains(kSecret), "no credential value is logged", log);
    return 0;
}
