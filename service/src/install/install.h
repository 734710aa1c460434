#pragma once

#include <QString>
#include <QStringList>

class CEsxcliOutputParser;

// Installs one downloaded component: a software or firmware bundle through esxcli, or a
// self-extracting firmware component. Every program runs without a shell, from an argument list.
class CInstall
{
public:
    CInstall();
    virtual ~CInstall();

    // 96 when no route ran or a route ended without an outcome; else the route's value.
    // resultText and messageId are set only when an installable file was found.
    int deployComponent(const QString &location, const QString &componentFile, const QStringList &parameters,
                        QString *resultText, QString *messageId, qint64 sizeBytes);
    // in: the download's name and directory; out, on success only: the installable file's.
    bool getBundleZip(QString *name, QString *location);

    static QString readComponentLog(int returnCode, bool appendReturnCode);
    static int writeComponentLog(const QString &componentName, const QString &text);
    static void getReturnCode(int resultType, int *returnCode);

    int deploySoftwareComponent(const QString &location, const QString &bundleName, const QStringList &parameters,
                                int *resultType, QString *messageId, QString *consoleText);
    int deployFirmwareBundle(const QString &location, const QString &bundleName, QStringList *parameters,
                             int *resultType, QString *messageId);
    int deployFirmwareComponent(const QString &location, const QString &componentFile, QStringList *parameters,
                                int *resultType, QString *messageId, qint64 sizeBytes);
    static int configureComponentLog(const QString &componentName);

    bool isDowngrade(const QString &bundleName, QString *installedName);
    QString getInstalledComponentVersion(const QString &bundleName, QString *installedName);
    bool parseVersion(const QString &version, int side);
    int compareVersions() const;
    bool hasUnreadableField() const;
    static int compareVersionField(const QString &installedText, int installedNumber, bool installedIsText,
                                   const QString &packageText, int packageNumber, bool packageIsText);
    static QStringList splitNumberAndSuffix(const QString &field);
    static void uninstallComponent(const QString &name, const QString &outputLog, int esxiMajor);

    // A log named after a bundle or component, in the agent's log directory.
    static QString componentLogPath(const QString &fileName);

    // --- the RPM route ---
    // Exit code of an installer to its return code and message identifier.
    static void getResultForExitCode(int exitCode, int *returnCode, QString *messageId);
    static void getResultForRpmExitCode(int exitCode, int *returnCode, QString *messageId);
    // Judges a finished installer (exit code -1 for a crash); an RPM package's reboot need
    // comes from its exit code, the reboot marker file or the package's component description.
    static void evaluateInstallerExit(int exitCode, bool rpmPackage, const QString &packagePath,
                                      bool *rebootRequired, int *returnCode, QString *messageId);
    static bool isRpmRebootRequired(const QString &packagePath);
    // The "value" of installation/reboot_required in the directory's component.xml.
    static QString readRebootRequired(const QString &directory);
    static QString parseRebootRequired(const QByteArray &xml);
    // The package's installer among its files; 0, or 1 when it has none or cannot be listed.
    static int findRpmEntryPoint(const QString &packagePath, QString *ending, QString *entryPoint);
    // The entry point of a file listing: the ending it matched and the name, or false.
    static bool pickRpmEntryPoint(const QStringList &names, QString *ending, QString *entryPoint);

    // The host's ESXi major version: the first three characters of its version read as a number.
    static int esxiMajorVersion();

private:
    CInstall(const CInstall &) = delete;
    CInstall &operator=(const CInstall &) = delete;

    enum Route { SoftwareRoute, FirmwareBundleRoute, TruxRoute };
    int runRoute(Route route, const QString &location, const QString &name, const QStringList &parameters,
                 int *resultType, QString *messageId, QString *consoleText, qint64 sizeBytes);
    int parseConsoleLog(const QString &consoleLog, int *resultType, QString *messageId, QString *consoleText);
    void cleanUp(const QString &location, const QString &componentFile, bool firmwareBundle);

    QString m_versionText[5][2];
    int m_versionNumber[5][2] = {};
    bool m_versionIsText[5][2] = {};
    CEsxcliOutputParser *m_outputParser;
};
