// What an RPM package tells the installer: its component description's reboot value, and its
// file listing's entry point, which is one of the listed names with the ending it matched.
#include "fuzzsupport.h"
#include "install.h"

#include <QStringList>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    CInstall::parseRebootRequired(bytes);

    const QStringList names = fuzz::text(data, size).split('\n');
    QString ending, entryPoint;
    if (CInstall::pickRpmEntryPoint(names, &ending, &entryPoint)) {
        bool listed = false;
        for (const QString &name : names)
            listed = listed || name.trimmed() == entryPoint;
        fuzz::check(listed && entryPoint.endsWith(ending), "the entry point is a listed name with its ending",
                    entryPoint + " / " + ending);
    }
    return 0;
}
