/*
 * Runs the installer on bundles made for each case against a simulated host, and compares its
 * results, message identifiers and texts with the calls that esxcli and the firmware installers
 * received. A case usually sets the host's state, writes a bundle to the staging directory,
 * deploys it and then takes the recorded calls, which also clears them for the next case. Some
 * tests deploy a whole download, others call a single step such as the firmware bundle, version
 * comparison, log naming or removal. Installer, call record and log record belong to the fixture,
 * so they are shared by the cases of one test.
 */
#include "fixture.h"
#include "install.h"
#include "installtestsupport.h"
#include "logrecords.h"
#include "qtprint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Opens a section of an installation log. The component log reader also searches for it to find
// the last section.
const QString kBanner = "\n=============== Tamsel Installation Log ===============\n";
const QString kClosing = "\n==================================================================\n";

// The object is built anew, so the host is described with this one component only.
void installComponent(const char *name, const char *version)
{
    Json::Value components(Json::objectValue);
    components[name] = version;
    hostdescription::set("components", components);
}

class InstallTest : public InstallHostTest
{
protected:
    CInstall installer;
    HostCalls calls;
    LogRecords log;
};

} // namespace

TEST_F(InstallTest, RoutesByNameEndingInAnyLetterCase)
{
    struct Case {
        const char *installable;
        const char *kind;
        int result;
        const char *messageId;
        QStringList installerArgv; // the firmware installer's or the trux's call
        QStringList removal;       // the esxcli removal after a firmware bundle
    };
    // The download d1.zip is unpacked into a directory named after it without the ending.
    const QString apply = "/tmp/stagingdirectory/d1/";
    // A software bundle only goes through esxcli. A firmware bundle is applied with esxcli, then
    // its own installer runs, and then the component is removed again. A trux is run directly and
    // esxcli never applies it.
    const Case cases[] = {
        {"net-drv_2.1.0-1OEM_99.zip", "software", 0, "Success", {}, {}},
        {"fw-nic_VMw.zip",
         "firmware",
         0,
         "Success",
         {"Execute_Component", "-s", "-f"},
         {"esxcli", "software", "component", "remove", "-n", "Pellith-Component-fw-nic"}},
        // The stem keeps an ending in other letter case: no installer is found where the agent looks.
        {"NIC-FW_VMW.ZIP",
         "firmware",
         127,
         "UpdateFailed",
         {},
         {"esxcli", "software", "component", "remove", "-n", "Pellith-Component-NIC-FW_VMW.ZIP"}},
        {"fw.TRUX64", "trux", 0, "Success", {"fw.TRUX64", "-s", "-f"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.installable);
        makeBundle(kStaging + "/d1.zip", {"--installable", c.installable, "--kind", c.kind});
        const Deployment outcome = deploy(installer, "d1.zip");
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.messageId, c.messageId);
        const QList<QStringList> esxcli = calls.take("esxcli");
        // Where no installer call is expected, the firmware installer's name is used, so the
        // comparison below proves that it did not run.
        const QString program = c.installerArgv.value(0, "Execute_Component");
        EXPECT_EQ(calls.take(program),
                  c.installerArgv.isEmpty() ? QList<QStringList>{} : QList<QStringList>{c.installerArgv});
        QStringList applied;
        int validations = 0;
        for (const QStringList &call : esxcli) {
            // The comparison adds 0 or 1. Word 0 of a call is the program itself, so the
            // subcommand starts at 1.
            validations += call.mid(1, 3) == QStringList{"software", "sources", "component"};
            if (call.mid(1, 3) == QStringList{"software", "component", "apply"})
                applied << call.mid(4).join(' ');
        }
        // A name ending in "zip" in other letter case is taken as found, without the bundle check.
        EXPECT_EQ(validations, QString(c.installable).endsWith("zip") ? 1 : 0);
        EXPECT_EQ(applied, QString(c.kind) == "trux" ? QStringList{} : QStringList{"-d " + apply + c.installable});
        if (!c.removal.isEmpty()) {
            ASSERT_FALSE(esxcli.isEmpty());
            // The removal must be the last esxcli call, after the bundle has been applied.
            EXPECT_EQ(esxcli.last(), c.removal);
        }
        // Nothing of the download is left, nor the firmware work directory.
        EXPECT_THAT(QDir(kStaging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), IsEmpty());
        EXPECT_FALSE(QDir("/opt/Pellith_Component").exists());
    }
}

TEST_F(InstallTest, RepeatsOnceOnDependencyFailureOrFailure)
{
    struct Case {
        QStringList options;
        int installs;
        int result;
        int returnCode;
        const char *messageId;
    };
    // One repeat is the limit: after two garbled answers the third, which would succeed, is never
    // asked for. An untrusted signer or a refused downgrade is not repeated, though the next
    // answer would be ok. A trux is repeated on exit 7 and 6 but not on 3. The return code is
    // compared for esxcli bundles only, so its value in the trux rows has no effect.
    const Case cases[] = {
        {{"--answers", "acceptance,ok"}, 2, 0, 0, "Success"},
        {{"--answers", "garbled,garbled,ok"}, 2, 0, -1, "UpdateFailed"},
        {{"--answers", "untrusted,ok"}, 1, 96, -1, "UpdateInvalidFile"},
        {{"--answers", "downgrade,ok"}, 1, 0, -1, "UpdateFailed"},
        {{"--answers", "ok", "--reboot"}, 1, 0, 1, "SystemResetRequired"},
        {{"--kind", "trux", "--exit", "7"}, 2, 7, -1, "UpdateFailed"},
        {{"--kind", "trux", "--exit", "6"}, 2, 6, -1, "UpdateDependencyFailure"},
        {{"--kind", "trux", "--exit", "3"}, 1, 3, -1, "AlreadyUpToDate"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        // The attempts of the case before are forgotten, so that this case's answers start from
        // the first.
        QFile::remove(hostdescription::simhostFile("esxcli-attempts.json"));
        const bool trux = c.options.contains("trux");
        const QString installable = trux ? "fw.trux64" : "net-drv_2.1.0-1OEM_99.zip";
        makeBundle(kStaging + "/d1.zip", QStringList{"--installable", installable} + c.options);
        const Deployment outcome = deploy(installer, "d1.zip");
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.messageId, c.messageId);
        int installs = 0;
        // Every recorded run of the trux is an installation, but esxcli is also called to validate
        // and query, so only its apply calls count.
        for (const QStringList &call : calls.take(trux ? "fw.trux64" : "esxcli"))
            installs += trux || call.mid(2, 2) == QStringList{"component", "apply"};
        EXPECT_EQ(installs, c.installs);
        EXPECT_EQ(
            LogRecords::count(log.take(), "INFO",
                              QString("Component d1.zip had been attempted to install %1 time(s)").arg(c.installs)),
            1);
        // The closing lines hold the mapped return code, not the result: the garbled case returns
        // 0 while its text says -1.
        if (!trux) {
            EXPECT_TRUE(outcome.text.endsWith(QString("Return Code : %1").arg(c.returnCode) + kClosing))
                << outcome.text.toStdString();
        }
    }
    EXPECT_TRUE(CGlobal::g_useEsxiComponentBundle == false)
        << "a reboot-requiring install clears the bundle preference";
}

TEST_F(InstallTest, SoftwareResultTextAndAudit)
{
    makeBundle(kStaging + "/d1.zip", {"--installable", "net-drv_2.1.0-1OEM_99.zip"});
    const Deployment outcome = deploy(installer, "d1.zip");
    // The console log is named after the bundle inside the download, not after d1.zip.
    const QString console = readText("/opt/tamsel/tmp/net-drv_2.1.0-1OEM_99.log");
    ASSERT_TRUE(console.startsWith("Installation Result\n")) << console.toStdString();
    EXPECT_EQ(outcome.text,
              kBanner + "\nComponent name : net-drv_2.1.0-1OEM_99.zip\n" + console + "Return Code : 0" + kClosing);
    // The component log, in contrast, takes its name from the download.
    EXPECT_EQ(CInstall::writeComponentLog("d1.zip", outcome.text), 0);
    EXPECT_EQ(readText("/opt/tamsel/tmp/localhost/d1.log"), outcome.text);
    EXPECT_TRUE(readText(hostdescription::simhostFile("syslog.log"))
                    .contains("net-drv_2.1.0-1OEM_99.zip Installation Success"));
    Json::Value components =
        hostdescription::parse(readText(hostdescription::simhostFile("host.json")).toUtf8())["components"];
    // The version now on the host is not the 2.1.0 of the file name.
    EXPECT_EQ(components["net-drv"].asString(), "1.0.0-1OEM.700");

    // A console log that cannot be written or read: no outcome, and nothing of the console in the text.
    QDir().mkpath("/opt/tamsel/tmp/net-drv_2.1.0-1OEM_99.log.d");
    // The log of the first deployment has to go, because a directory cannot be renamed onto an
    // existing file. The directory put in its place then makes opening the log for writing fail.
    QFile::remove("/opt/tamsel/tmp/net-drv_2.1.0-1OEM_99.log");
    QDir().rename("/opt/tamsel/tmp/net-drv_2.1.0-1OEM_99.log.d", "/opt/tamsel/tmp/net-drv_2.1.0-1OEM_99.log");
    makeBundle(kStaging + "/d1.zip", {"--installable", "net-drv_2.1.0-1OEM_99.zip"});
    const Deployment unread = deploy(installer, "d1.zip");
    // The bundle's name is still reported, but with result 96, return code -1 and no console
    // lines.
    EXPECT_EQ(unread.result, 96);
    EXPECT_EQ(unread.messageId, "UpdateFailed");
    EXPECT_EQ(unread.text, kBanner + "\nComponent name : net-drv_2.1.0-1OEM_99.zip\nReturn Code : -1" + kClosing);
    // Left in place, the directory would block the log of any later test that deploys this bundle.
    QDir("/opt/tamsel/tmp/net-drv_2.1.0-1OEM_99.log").removeRecursively();
}

TEST_F(InstallTest, FindsTheBundleUpToThreeZipLevels)
{
    // Three levels are the limit, so depth 4 is the first one refused.
    for (int depth = 1; depth <= 4; ++depth) {
        SCOPED_TRACE(depth);
        // Both endings of c1.zip.zip are dropped for the directory, which is plain c1.
        makeBundle(kStaging + "/c1.zip.zip", {"--installable", "net_1.0.zip", "--depth", QString::number(depth)});
        const Deployment outcome = deploy(installer, "c1.zip.zip");
        const QList<QStringList> esxcli = calls.take("esxcli");
        int validations = 0;
        QStringList applied;
        for (const QStringList &call : esxcli) {
            validations += call.mid(1, 3) == QStringList{"software", "sources", "component"};
            if (call.mid(1, 3) == QStringList{"software", "component", "apply"})
                applied << call.last();
        }
        // Every level is asked once whether it is a bundle: depth 2 takes two validations, and
        // depth 4 stops after the third.
        EXPECT_EQ(validations, qMin(depth, 3));
        if (depth <= 3) {
            // Each further level is unpacked into a directory inside the one before. Depth 3 ends
            // at c1/net_1.0-level2/net_1.0-level3/net_1.0.zip.
            QString where = kStaging + "/c1";
            for (int level = 2; level <= depth; ++level)
                where += QString("/net_1.0-level%1").arg(level);
            EXPECT_THAT(applied, ElementsAre(where + "/net_1.0.zip"));
            EXPECT_EQ(outcome.result, 0);
        } else {
            EXPECT_THAT(applied, IsEmpty());
            EXPECT_EQ(outcome.result, 96);
            // The outputs still hold the text they had before the call, so a refusal for nesting
            // writes neither of them.
            EXPECT_EQ(outcome.text, "(untouched)");
            EXPECT_EQ(outcome.messageId, "(untouched)");
            const QStringList records = log.take();
            EXPECT_EQ(LogRecords::count(records, "ERROR",
                                        "Component c1.zip.zip at location /tmp/stagingdirectory has 4 number zip "
                                        "nesting levels, expected zip nesting level is 3"),
                      1);
        }
        // The staging directory ends up empty after a refusal as well as after an installation.
        EXPECT_THAT(QDir(kStaging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), IsEmpty());
    }
}

TEST_F(InstallTest, RefusesDownloadNamesThatLeaveTheDirectory)
{
    // This directory lies beside the staging directory, where "../keep" would lead.
    QDir().mkpath("/tmp/keep");
    // The name without its ending becomes a directory below staging that is deleted afterwards.
    // From ".zip" nothing would remain and from "..zip" a single dot, and both would mean the
    // staging directory itself.
    for (const char *name : {"../keep", ".zip", "..zip", "a/b.zip", ""}) {
        const Deployment outcome = deploy(installer, name);
        EXPECT_EQ(outcome.result, 96) << name;
    }
    EXPECT_TRUE(QDir(kStaging).exists());
    EXPECT_TRUE(QDir("/tmp/keep").exists());
    // The log writer takes a download name as well and refuses a path in it, returning 1.
    EXPECT_EQ(CInstall::writeComponentLog("../escape.zip", "x"), 1);
}

TEST_F(InstallTest, ReadsTheLastSectionOfTheComponentLog)
{
    struct Case {
        QByteArray log;
        QString expected;
    };
    // A log without a banner is taken whole and gets one in front. With several banners only the
    // text from the last one on counts. The bytes 0x01, escape and carriage return are dropped,
    // while tab, 0x0b, 0x08 and newline stay. Only the escape byte itself goes, so "[0m" is left
    // in the text.
    const Case cases[] = {
        {"whole\nlog\n", kBanner + "whole\nlog\n"},
        {"old" + kBanner.toUtf8() + "first" + kBanner.toUtf8() + "last\x01\x1b[0m\t\x0b\x08\r\n",
         kBanner + "last[0m\t\x0b\x08\n"},
        {"old" + kBanner.toUtf8(), kBanner},
    };
    for (const Case &c : cases) {
        writeTestFile("/var/zem/Component.log", c.log);
        EXPECT_EQ(CInstall::readComponentLog(0, false), c.expected) << c.log.toStdString();
    }
    // The file of the last case ends in its banner, so no log text can stand between the banner
    // and the code line.
    EXPECT_EQ(CInstall::readComponentLog(5, true), kBanner + "Return Code:\t5\n");
    QFile::remove("/var/zem/Component.log");
    EXPECT_EQ(CInstall::readComponentLog(0, false), "\nError: Update log is not generated by component.\n");
    // Both zip endings are dropped for the log name, as they are for the unpack directory.
    EXPECT_EQ(CInstall::writeComponentLog("fw.zip.zip", "text"), 0);
    EXPECT_EQ(readText("/opt/tamsel/tmp/localhost/fw.log"), "text");
}

TEST_F(InstallTest, TruxArgumentsLogAndExitStatus)
{
    struct Case {
        QStringList parameters;
        qint64 size;
        QStringList arguments;
    };
    const QString dir = kStaging + "/c1";
    // The defaults -s and -f are added only if the caller gave no parameters at all, so a list
    // that held nothing but --no-sig-check ends up empty. That parameter is dropped at each place
    // where it stands, but only in this exact letter case. A size above 104857600 bytes, which is
    // 100 times 1024 times 1024, adds the --tmp argument in front; exactly that size does not.
    const Case cases[] = {
        {{}, 0, {"-s", "-f"}},
        {{"--no-sig-check"}, 0, {}},
        {{"-a", "--no-sig-check", "b c", "--no-sig-check"}, 104857600, {"-a", "b c"}},
        {{}, 104857601, {"--tmp=" + dir, "-s", "-f"}},
        {{"--NO-SIG-CHECK"}, 104857601, {"--tmp=" + dir, "--NO-SIG-CHECK"}},
    };
    // Depth 0 puts the trux itself at this path, with no zip around it.
    makeBundle(dir + "/fw.rc.trux64", {"--installable", "fw.rc.trux64", "--kind", "trux", "--depth", "0"});
    QFile::setPermissions(dir + "/fw.rc.trux64", QFile::ExeOwner);
    const QString before = QDir::currentPath();
    for (const Case &c : cases) {
        // The call takes a pointer to the list, and the table's rows are const, so each case works
        // on a copy.
        QStringList parameters = c.parameters;
        int type = -1;
        QString id;
        EXPECT_EQ(installer.deployFirmwareComponent(dir, "fw.rc.trux64", &parameters, &type, &id, c.size), 0);
        EXPECT_THAT(calls.take("fw.rc.trux64"), ElementsAre(QStringList{"fw.rc.trux64"} + c.arguments));
    }
    // Whatever directory the trux runs in, the caller's own is current again afterwards.
    EXPECT_EQ(QDir::currentPath(), before);
    // Two cases drop the parameter. The third case holds it twice but is warned about once, and
    // the upper-case spelling is no match.
    EXPECT_EQ(
        LogRecords::count(log.take(), "WARN", "Dropping the parameter --no-sig-check for the component fw.rc.trux64"), 2);
    // The console log ends up holding the component's own log section, not its console output.
    EXPECT_EQ(readText("/opt/tamsel/tmp/fw_rc_trux64.log"),
              kBanner + "fw.rc.trux64 in " + dir + " with --tmp=" + dir + " --NO-SIG-CHECK\nExit Status: 0\n");

    const QMap<int, QString> identifiers = {
        {0, "Success"},         {1, "SystemResetRequired"}, {2, "AlreadyUpToDate"},         {3, "AlreadyUpToDate"},
        {4, "UpdateFailed"},    {5, "UpdateCancelled"},     {6, "UpdateDependencyFailure"}, {9, "UpdateFailed"},
        {100, "InternalError"}, {127, "UpdateFailed"}};
    // The trux is rewritten with another exit code each time. That code must come back unchanged
    // both as the result and as the type, and only the identifier is looked up.
    for (auto it = identifiers.begin(); it != identifiers.end(); ++it) {
        makeBundle(dir + "/fw.trux64", {"--installable", "fw.trux64", "--kind", "trux", "--depth", "0", "--exit",
                                        QString::number(it.key())});
        QFile::setPermissions(dir + "/fw.trux64", QFile::ExeOwner);
        QStringList parameters;
        int type = -1;
        QString id;
        EXPECT_EQ(installer.deployFirmwareComponent(dir, "fw.trux64", &parameters, &type, &id, 0), it.key());
        EXPECT_EQ(type, it.key());
        EXPECT_EQ(id, it.value()) << it.key();
    }
}

TEST_F(InstallTest, EsxiVersionChoosesTheSubcommand)
{
    struct Case {
        const char *version;
        int major;
        QStringList words;
    };
    // From major version 7 on, components are applied; below that, and for an empty version, which
    // counts as 0, a vib is installed. "10.0" shows that the whole number before the dot is read:
    // its first digit alone would give 1 and the vib command.
    const Case cases[] = {{"6.7.0", 6, {"vib", "install"}},
                          {"7.0.3", 7, {"component", "apply"}},
                          {"8.0.1", 8, {"component", "apply"}},
                          {"10.0", 10, {"component", "apply"}},
                          {"", 0, {"vib", "install"}}};
    makeBundle(kStaging + "/zipnic_1.0.zip", {"--installable", "zipnic_1.0.zip", "--depth", "0"});
    for (const Case &c : cases) {
        hostdescription::set("esxi_version", c.version);
        EXPECT_EQ(CInstall::esxiMajorVersion(), c.major) << c.version;
        int type = -1;
        QString id;
        QString console;
        EXPECT_EQ(
            installer.deploySoftwareComponent(kStaging, "zipnic_1.0.zip", {"--no-sig-check"}, &type, &id, &console), 0);
        // Unlike a trux, a software bundle keeps --no-sig-check: it is passed on to esxcli ahead
        // of -d, and a warning is logged.
        const QStringList expected = QStringList{"esxcli", "software"} + c.words +
                                     QStringList{"--no-sig-check", "-d", kStaging + "/zipnic_1.0.zip"};
        EXPECT_THAT(calls.take("esxcli"), ElementsAre(expected));
        // The leading "zip" is gone from the log name along with the ending, so zipnic_1.0.zip
        // logs to nic_1.0.log.
        EXPECT_EQ(console, readText("/opt/tamsel/tmp/nic_1.0.log"));
        EXPECT_EQ(
            LogRecords::count(log.take(), "WARN", "Signature checks are turned off for the component zipnic_1.0.zip"),
            1);
    }
}

TEST_F(InstallTest, LogsNamedAfterABundleNeverReplaceTheAgentsOwnFiles)
{
    const char *own[] = {"tamsel_1.log", "tamselservice_12.log", "database.log", "uptime.txt", "service.lock",
                         "stagingdirectory"};
    // A name that the agent uses for itself, fixed or with a number, gets the prefix component_
    // and so leads to another file.
    for (const char *name : own)
        EXPECT_EQ(CInstall::componentLogPath(name), QString("/opt/tamsel/tmp/component_") + name);
    // Near misses keep their names: text after the number, no number, or a letter in front.
    for (const char *name : {"net_1.0.log", "tamsel_1_validate.log", "tamsel.log", "xtamsel_1.log"})
        EXPECT_EQ(CInstall::componentLogPath(name), QString("/opt/tamsel/tmp/") + name);

    const QString agentLog = "/opt/tamsel/tmp/tamselservice_7.log";
    // The bundle below would log to exactly this name, so any write to the wrong path would change
    // this text.
    CGlobal::writeFile("the agent's own records\n", agentLog);
    makeBundle(kStaging + "/tamselservice_7.zip", {"--installable", "tamselservice_7.zip", "--depth", "0"});
    int type = -1;
    QString id;
    QString console;
    EXPECT_EQ(installer.deploySoftwareComponent(kStaging, "tamselservice_7.zip", {}, &type, &id, &console), 0);
    EXPECT_EQ(readText(agentLog), "the agent's own records\n");
    EXPECT_EQ(console, readText("/opt/tamsel/tmp/component_tamselservice_7.log"));
    EXPECT_FALSE(console.isEmpty());
}

TEST_F(InstallTest, FirmwareBundleParametersAndWhichFailuresStillRemove)
{
    struct Case {
        QStringList parameters;
        QStringList options;
        const char *installed; // the bundle's component already on the host, newer
        bool brokenComponentLog;
        int result;
        QStringList esxcliOptions;
        QStringList installerArguments; // empty: not run
        bool removed;
    };
    // --no-sig-check goes to esxcli and not to the installer, while its upper-case form is passed
    // on with the rest. If nothing is left for the installer it gets -s and -f, unlike a trux
    // whose list was emptied. The installer runs only after esxcli has applied the bundle, so
    // garbled, untrusted and older bundles end without it. Its own exit code, 5 here, becomes the
    // result.
    const Case cases[] = {
        {{"--no-sig-check", "-x", "--NO-SIG-CHECK"},
         {},
         nullptr,
         false,
         0,
         {"--no-sig-check"},
         {"-x", "--NO-SIG-CHECK"},
         true},
        {{"--no-sig-check"}, {}, nullptr, false, 0, {"--no-sig-check"}, {"-s", "-f"}, true},
        {{}, {"--exit", "5"}, nullptr, false, 5, {}, {"-s", "-f"}, true},
        {{}, {"--answers", "garbled"}, nullptr, false, 127, {}, {}, true},
        {{}, {"--answers", "untrusted"}, nullptr, false, 96, {}, {}, true},
        {{}, {}, "3.0.0-1", false, 96, {}, {}, true},
        {{}, {}, nullptr, true, 96, {}, {}, false},
    };
    const QString bundle = "fw-nic_2.0.0-1_VMw.zip";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.parameters.join(' ').toStdString() + c.options.join(' ').toStdString());
        // The set-up is run again by hand, so that a component or log of the case before does not
        // affect this one.
        SetUp();
        // Earlier calls are thrown away, because the first and last call are compared below.
        calls.take("esxcli");
        calls.take("Execute_Component");
        if (c.installed)
            installComponent("fw-nic", c.installed);
        // With a directory at the log's path the deployment ends with 96 before it calls esxcli.
        if (c.brokenComponentLog)
            QDir().mkpath("/var/zem/Component.log");
        makeBundle(kStaging + "/" + bundle,
                   QStringList{"--installable", bundle, "--kind", "firmware", "--depth", "0"} + c.options);
        QStringList parameters = c.parameters;
        int type = -1;
        QString id;
        EXPECT_EQ(installer.deployFirmwareBundle(kStaging, bundle, &parameters, &type, &id), c.result);
        QList<QStringList> esxcli = calls.take("esxcli");
        const QList<QStringList> installers = calls.take("Execute_Component");
        if (c.brokenComponentLog) {
            EXPECT_THAT(esxcli, IsEmpty());
            continue;
        }
        // Asking an empty list for its first or last element is not allowed, so the test stops
        // here if there were no calls.
        ASSERT_FALSE(esxcli.isEmpty());
        const QStringList apply = QStringList{"esxcli", "software", "component", "apply"} + c.esxcliOptions +
                                  QStringList{"-d", kStaging + "/" + bundle};
        // The apply comes first: this path neither queries an installed version nor removes a
        // newer one beforehand, so a host with 3.0.0-1 gives 96.
        EXPECT_EQ(esxcli.first(), apply);
        if (c.installerArguments.isEmpty()) {
            EXPECT_THAT(installers, IsEmpty());
        } else {
            EXPECT_THAT(installers, ElementsAre(QStringList{"Execute_Component"} + c.installerArguments));
        }
        // The removal is expected after failures too. Only the _VMw.zip ending is cut off, so the
        // version stays in the component's name.
        EXPECT_EQ(esxcli.last(),
                  (QStringList{"esxcli", "software", "component", "remove", "-n", "Pellith-Component-fw-nic_2.0.0-1"}));
    }
}

TEST_F(InstallTest, VersionComparison)
{
    struct Case {
        const char *installed;
        const char *package;
        int comparison;
    };
    const Case cases[] = {
        {"2.1.0", "2.1.0", 0}, {"2.2.0", "2.1.0", 1},    {"2.1.0.5", "2.1.0", 1}, {"7a", "7", 1},
        {"7", "7a", -1},       {"7a", "7b", -1},         {"12b3c", "12b4c", 0},   {"a1", "1", -1},
        {"1", "a", 1},         {"99999999999", "1", -1}, {"2.1 beta", "2.1", 0},  {"1.2.3.4.5.6", "1.2.3.4.5", 0},
        {"3", "2.9.9", 1},
    };
    for (const Case &c : cases) {
        // Each pair gets a new installer, so no fields of a longer version remain from the pair
        // before.
        CInstall fresh;
        // Slot 0 takes the installed version and slot 1 the package's; a result of 1 means the
        // installed one is newer.
        ASSERT_TRUE(fresh.parseVersion(c.installed, 0)) << c.installed;
        ASSERT_TRUE(fresh.parseVersion(c.package, 1)) << c.package;
        EXPECT_EQ(fresh.compareVersions(), c.comparison) << c.installed << " / " << c.package;
    }
    // A leading space or dot leaves the first field empty, and such a version is refused.
    EXPECT_FALSE(installer.parseVersion(" 2.1", 0));
    EXPECT_FALSE(installer.parseVersion(".2", 0));
    EXPECT_THAT(CInstall::splitNumberAndSuffix("12b3c"), ElementsAre("12", "b"));
    // The log covers the whole test, so the count also shows that no version in the table above
    // raised this error, not even "a1".
    EXPECT_EQ(LogRecords::count(log.take(), "ERROR", "Major field value in version is set to -1"), 2);
}

TEST_F(InstallTest, DowngradeRemovesTheNewerInstalledComponentFirst)
{
    struct Case {
        const char *installable;
        const char *installed; // net-drv's version on the host, or none
        bool removed;
    };
    // Only an installed version that is clearly higher is removed. The same version stays, even if
    // the text after the dash differs, and so does a higher one when a field of either version is
    // unreadable, as with x or #.
    const Case cases[] = {
        {"net-drv_2.1.0-1OEM_99.zip", "2.2.0-1OEM.700", true},
        {"net-drv_2.1.0-1OEM_99.zip", "2.1.0-1OEM.700", false},
        {"net-drv_2.1.0-1OEM_99.zip", nullptr, false},
        {"tamselComponent_1.0.zip", "9.0.0", false},
        // No version in the name: nothing says the installed one is newer.
        {"net-drv.zip", "2.2.0", false},
        // The extension is no part of the version, and a field that cannot be read removes nothing.
        {"net-drv_2.1.0.zip", "2.1.0", false},
        {"net-drv_2.1.0.zip", "2.2.0", true},
        {"net-drv_2.x.0-1.zip", "2.2.0", false},
        {"net-drv_2.1.0-1.zip", "3.#.0", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.installable);
        SetUp();
        // The component's name is the part before the first underscore. Without an underscore this
        // is the whole file name, so for net-drv.zip the query names "net-drv.zip" with its
        // ending.
        const QString component = QString(c.installable).section('_', 0, 0);
        if (c.installed)
            installComponent(component.toUtf8().constData(), c.installed);
        makeBundle(kStaging + "/d1.zip", {"--installable", c.installable, "--component", component});
        calls.take("esxcli");
        EXPECT_EQ(deploy(installer, "d1.zip").result, 0);
        QList<QStringList> esxcli = calls.take("esxcli");
        QStringList commands;
        for (const QStringList &call : esxcli)
            commands << call.mid(1).join(' ');
        const QString apply = "software component apply -d /tmp/stagingdirectory/d1/" + QString(c.installable);
        // The agent's own package is exempt: its installed version is not even queried, so 9.0.0
        // stays.
        const bool checked = !QString(c.installable).startsWith("tamselComponent");
        // The commands are compared in full and in order: validate, query the installed version,
        // remove it if it is newer, apply.
        QStringList expected = {"software sources component list -d /tmp/stagingdirectory/d1/" +
                                QString(c.installable)};
        if (checked)
            expected << "--formatter=keyvalue software component get -n " + component;
        if (c.removed)
            expected << "software component remove -n " + component;
        expected << apply;
        EXPECT_EQ(commands, expected);
    }
}

TEST_F(InstallTest, RemovalTargets)
{
    struct Case {
        const char *name;
        int major;
        QStringList argv;
    };
    // The prefix Pellith-Component- is used for zip names from major version 7 on, while version 6
    // removes a vib under the bare name. The ending _VMw.zip is cut off only in this letter case,
    // so fw-nic_vmw.zip keeps it. A name that is no zip, such as net-drv, is passed on unchanged.
    const Case cases[] = {
        {"fw-nic_VMw.zip", 7, {"esxcli", "software", "component", "remove", "-n", "Pellith-Component-fw-nic"}},
        {"fw-nic_VMw.zip", 6, {"esxcli", "software", "vib", "remove", "-n", "fw-nic"}},
        {"fw-nic_vmw.zip", 7, {"esxcli", "software", "component", "remove", "-n", "Pellith-Component-fw-nic_vmw.zip"}},
        {"net-drv", 8, {"esxcli", "software", "component", "remove", "-n", "net-drv"}},
    };
    for (const Case &c : cases) {
        // The major version is an argument here, so the host's own version plays no part.
        CInstall::uninstallComponent(c.name, "/opt/tamsel/tmp/removal.log", c.major);
        EXPECT_THAT(calls.take("esxcli"), ElementsAre(c.argv));
    }
    // The host has none of these components, so the answer in the log is NoMatchError and the
    // failure is logged with return code 1.
    EXPECT_TRUE(readText("/opt/tamsel/tmp/removal.log").contains("[NoMatchError]"));
    EXPECT_EQ(LogRecords::count(log.take(), "ERROR", "Uninstalling component (net-drv) failed with return code 1"), 1);
}
