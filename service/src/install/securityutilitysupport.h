// What the security utility's checks share: the built-in store, quoting, and running rpm and the shell.
#pragma once

#include <QString>
#include <QStringList>

namespace securityutility {

// Names in the built-in store (Qt resources).
inline const QString kStorePrefix = QStringLiteral(":/");

QString quoted(const QString &value);

QString quotedJoin(const QStringList &values);

// Plain files of a directory matching the patterns exactly as written (letter case counts).
QStringList listFiles(const QString &directory, const QStringList &patterns);

// A shell command line run to its end, however long it takes, with `directory` as its working
// directory: its exit status (-1 when it could not run) and its standard output.
int runShell(const QString &directory, const QString &command, QString &output);

QString rpmCommandLine(const QStringList &arguments);

// rpm reads a package named on its command line through macro and glob expansion, so a file
// named "%(...).rpm" would run a shell command: packages are handed to it on standard input.
// A shell command line: rpm with the query option reading the package from standard input.
QString packageOnInput(const QString &queryOption, const QString &packagePath);
QString packageQuery(const QString &packagePath);

// A command run to its end within rpm's time limit: its output and error output together, and
// its exit status; false, logged, when it did not start or did not finish in time.
bool runTimed(const QString &commandLine, const QString &program, const QStringList &arguments, QString &output,
              int &exitCode);

// rpm without a shell.
bool runRpm(const QStringList &arguments, QString &output, int &exitCode);

// Files leave the built-in store only as copies on disk. A replacing copy removes the file at
// the destination even when the store has none, so a file of that name that came from
// elsewhere is never taken for the store's. No retries: reading the store does not fail now
// and succeed later.
bool copyFromStore(const QString &name, const QString &destination, bool replace);

// Looks an identifier up among the installed packages: false when the lookup failed (nothing
// matched, or it could not run). The name found is every matching line, joined by blanks. The
// identifier is taken literally, not as a pattern.
bool lookUpInstalledKey(const QString &directory, const QString &identifier, QString &command, QString &keyName);

} // namespace securityutility
