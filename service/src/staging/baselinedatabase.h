#pragma once

#include <QString>
#include <QStringList>

// The package names a bundle's own baseline database lists. The file comes with the bundle: it
// is opened read-only on a connection of its own, only fixed queries run on it, and the
// connection is closed before the call returns.
class CBaselineDatabase
{
public:
    // 0 with the self-discovery packages appended to selfDiscovery and every package the
    // database knows in allPackages (left as it was when that second query fails); 1 when the
    // database does not open or the self-discovery query fails.
    static int readPackageNames(const QString &path, QStringList &selfDiscovery, QStringList &allPackages);
};
