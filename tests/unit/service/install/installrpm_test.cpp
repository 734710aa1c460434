// The installation route for RPM packages: exit codes, the reboot need and the entry point,
// run against the host's rpm on a package built for the test.
#include "fixture.h"
#include "install.h"
#include "installtestsupport.h"
#include "logrecords.h"
#include "qtprint.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// This is a fixed path on the host, outside the temporary directory, so the test that writes it
// has to remove it itself.
const QString kRebootMarker = "/var/zem/norvale-rpm-reboot-required";

// The packages are built once and shared by the tests through s_dir, so a test must leave them as
// they are. The log records belong to the fixture object and start anew with each test.
class RpmRoute : public InstallHostTest
{
protected:
    // The directory has to exist before anything else here, because the package paths and the
    // build directories are derived from it.
    static void SetUpTestSuite()
    {
        s_dir.reset(new QTemporaryDir);
        buildPackage("pellith-fixture", "touch %{buildroot}/opt/fw/a.ulvaansetup %{buildroot}/opt/fw/b.setup "
                                        "%{buildroot}/opt/fw/fwsetup %{buildroot}/opt/fw/notes.txt\n",
                     package());
        // 600 files of names some 2 KiB long: a file list of 1.3 MiB, its entry point listed first.
        buildPackage("pellith-longlist",
                     "touch %{buildroot}/opt/fw/fwsetup\nn=$(head -c 250 /dev/zero | tr '\\0' n)\n"
                     "d=%{buildroot}/opt/fw/$n/$n/$n/$n/$n/$n/$n/$n\nmkdir -p $d\n"
                     "for i in $(seq 600); do touch $d/$n$i; done\n",
                     longListPackage());
        // Plain text under an .rpm name makes rpm itself fail, which the tests of the error paths
        // rely on.
        writeTestFile(notAPackage(), "not a package");
    }
    // Destroying the QTemporaryDir deletes the packages, the build tree and the query logs written
    // beside the packages.
    static void TearDownTestSuite() { s_dir.reset(); }

    // Writes a spec, builds it and moves the result to path. The install text is shell code for
    // the %install section and must end with a newline, since %files has to begin a line of its
    // own. The function returns void because the ASSERT macros need that.
    static void buildPackage(const QString &name, const QString &install, const QString &path)
    {
        const QString spec = s_dir->filePath(name + ".spec");
        // Listing the directory /opt/fw under %files packages whatever the install text created
        // below it, so a new fixture file needs no entry of its own.
        writeTestFile(spec, "Name: " + name.toUtf8() + "\nVersion: 1.0\nRelease: 1\nSummary: a fixture\nLicense: none\n"
                            "BuildArch: noarch\n%description\na fixture\n%install\nmkdir -p %{buildroot}/opt/fw\n" +
                                install.toUtf8() + "%files\n/opt/fw\n");
        QProcess build;
        // The three macros keep rpmbuild's trees, its output and its temporary files inside the
        // suite's directory. For a noarch package the result then lies in out/noarch, where the
        // rename below looks for it.
        build.start("rpmbuild", {"-bb", "--quiet", "--define", "_topdir " + s_dir->filePath("build"), "--define",
                                 "_rpmdir " + s_dir->filePath("out"), "--define", "_tmppath " + s_dir->path(), spec});
        // This is also false when rpmbuild could not be started, for example because it is not
        // installed.
        ASSERT_TRUE(build.waitForFinished(120000));
        ASSERT_EQ(build.exitCode(), 0) << build.readAllStandardError().toStdString();
        // QFile::rename does not overwrite, so each package needs a path of its own.
        ASSERT_TRUE(QFile::rename(s_dir->filePath("out/noarch/" + name + "-1.0-1.noarch.rpm"), path));
    }

    static QString package() { return s_dir->filePath("fixture.rpm"); }
    static QString longListPackage() { return s_dir->filePath("longlist.rpm"); }
    static QString notAPackage() { return s_dir->filePath("broken.rpm"); }

    LogRecords log;
    static std::unique_ptr<QTemporaryDir> s_dir;
};
std::unique_ptr<QTemporaryDir> RpmRoute::s_dir;

TEST_F(RpmRoute, ExitCodesGiveReturnCodesAndRebootNeeds)
{
    // The same exit code means different things on the two routes: 2 is "AlreadyUpToDate" for
    // other installers but "SystemResetRequired" for rpm. The reboot flag is set only in rows that
    // end in "UpdateFailed"; a success that needs a restart says so through return code 1 instead.
    // For rpm, exit 0 gives 0 without the marker and 1 with it.
    struct Case {
        bool rpm;
        int exitCode;
        bool marker;
        bool reboot;
        int returnCode;
        const char *messageId;
    } cases[] = {
        {false, 0, false, false, 0, "Success"},
        {false, 1, false, false, 1, "SystemResetRequired"},
        {false, 2, false, false, 2, "AlreadyUpToDate"},
        {false, 3, false, true, -1, "UpdateFailed"},
        {false, 7, false, true, -1, "UpdateFailed"},
        {false, -1, false, false, -1, "UpdateFailed"},
        {true, 0, false, false, 0, "Success"},
        {true, 0, true, false, 1, "SystemResetRequired"},
        {true, 1, false, true, -1, "UpdateFailed"},
        {true, 2, false, false, 1, "SystemResetRequired"},
        {true, 3, false, false, -1, "UpdateFailed"},
        {true, -1, true, false, -1, "UpdateFailed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QString("%1 exit %2%3").arg(c.rpm ? "rpm" : "other").arg(c.exitCode).arg(c.marker ? " marked" : "")
                         .toStdString());
        if (c.marker)
            writeTestFile(kRebootMarker, "");
        bool reboot = false;
        // No row expects 99, so a return code that was never assigned fails the comparison.
        int returnCode = 99;
        QString messageId;
        CInstall::evaluateInstallerExit(c.exitCode, c.rpm, package(), &reboot, &returnCode, &messageId);
        EXPECT_EQ(reboot, c.reboot);
        EXPECT_EQ(returnCode, c.returnCode);
        EXPECT_EQ(messageId, c.messageId);
        // With rpm, exit 0 and a marker, the file must be gone afterwards; with exit -1 it must
        // still be there.
        EXPECT_EQ(QFile::exists(kRebootMarker), c.marker && c.exitCode != 0) << "a marker is used up by a success";
        // A marker left by a failed row would otherwise turn up in the rows after it.
        QFile::remove(kRebootMarker);
    }
}

// The package's name leads to its component description; here none is installed for it.
TEST_F(RpmRoute, RebootNeedIsAskedOfThePackageThroughItsQueryLog)
{
    // The answer is false both when no component description can be opened and when the query
    // fails, so the log records are what tells the two apart.
    EXPECT_FALSE(CInstall::isRpmRebootRequired(package()));
    EXPECT_TRUE(readText(s_dir->filePath("fixture.log")).contains(QRegularExpression("Name\\s*: pellith-fixture")))
        << "the query's output goes to the log beside the package";
    QStringList records = log.take();
    EXPECT_EQ(LogRecords::count(records, "ERROR", "Failed to open component.xml file"), 1) << records.join('\n').toStdString();

    // Here rpm fails on the file, and the record names the query instead of component.xml.
    EXPECT_FALSE(CInstall::isRpmRebootRequired(notAPackage()));
    records = log.take();
    EXPECT_EQ(LogRecords::count(records, "ERROR", "rpm -qpi command execution failed"), 1) << records.join('\n').toStdString();
    EXPECT_FALSE(readText(s_dir->filePath("broken.log")).isEmpty()) << "rpm's complaint is in the log too";
    EXPECT_EQ(readText(notAPackage()), "not a package") << "the package itself is left alone";
}

TEST_F(RpmRoute, RebootRequiredIsReadFromTheInstallationElement)
{
    // Only a reboot_required directly inside installation counts: the one beside it in the second
    // row and the one nested in x in the third are passed over. The value keeps its case, so "Yes"
    // stays "Yes". A missing attribute and XML that breaks off both give an empty string.
    struct Case {
        const char *xml;
        const char *value;
    } cases[] = {
        {"<component><installation><product_version value=\"1\"/><reboot_required value=\"Yes\"/>"
         "</installation></component>",
         "Yes"},
        {"<component><reboot_required value=\"yes\"/><installation><reboot_required value=\"no\"/>"
         "</installation></component>",
         "no"},
        {"<component><installation><x><reboot_required value=\"yes\"/></x></installation></component>", ""},
        {"<component><installation><reboot_required/></installation></component>", ""},
        {"<component><installation", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CInstall::parseRebootRequired(c.xml), c.value) << c.xml;

    QTemporaryDir directory;
    writeTestFile(directory.filePath("component.xml"), cases[0].xml);
    EXPECT_EQ(CInstall::readRebootRequired(directory.path()), "Yes");
    writeTestFile(directory.filePath("component.xml"), cases[3].xml);
    EXPECT_EQ(CInstall::readRebootRequired(directory.path()), "");
    // The log covers the whole test, so a count of 1 also shows that parseRebootRequired, which
    // returned an empty value three times above, does not write this record.
    const QStringList records = log.take();
    EXPECT_EQ(LogRecords::count(records, "ERROR", "reboot value is empty in component.xml"), 1) << records.join('\n').toStdString();
}

TEST_F(RpmRoute, EntryPointOfThePackagesFiles)
{
    QString ending, entryPoint;
    // The package also holds a.ulvaansetup and b.setup, yet fwsetup wins, because a name ending in
    // "setup" without a dot before it ranks above theirs.
    ASSERT_EQ(CInstall::findRpmEntryPoint(package(), &ending, &entryPoint), 0);
    EXPECT_EQ(ending, "setup");
    EXPECT_EQ(entryPoint, "/opt/fw/fwsetup");

    EXPECT_EQ(CInstall::findRpmEntryPoint(notAPackage(), &ending, &entryPoint), 1);
    const QStringList records = log.take();
    EXPECT_EQ(LogRecords::count(records, "ERROR", "rpm -qlp " + notAPackage() + " failed "), 1) << records.join('\n').toStdString();

    // The rows fix the ranking of endings: "setup", ".setup", "ulvaansetup", ".ulvaansetup".
    // Position in the list does not outweigh it, but among names with the same ending the later
    // one is taken: b.setup and e.setup give e.setup. In the second row c/ulvaansetup does not
    // count as a plain "setup". Matching is case sensitive and looks at the end of the name, so
    // SETUP and setup.txt give nothing.
    struct Case {
        QStringList names;
        const char *ending;
        const char *entryPoint;
    } cases[] = {
        {{"a.ulvaansetup", "b.setup", " c/fwsetup \r", "d/othersetup"}, "setup", "d/othersetup"},
        {{"a.ulvaansetup", "b.setup", "c/ulvaansetup", "e.setup"}, ".setup", "e.setup"},
        {{"a.ulvaansetup", "c/ulvaansetup"}, "ulvaansetup", "c/ulvaansetup"},
        {{"a.ulvaansetup", "README"}, ".ulvaansetup", "a.ulvaansetup"},
        {{"setup.txt", "SETUP", ""}, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.names.join(',').toStdString());
        // When nothing matches, both outputs must keep what the caller put in them, which the
        // presets make visible.
        QString matched = "(none)", name = "(none)";
        EXPECT_EQ(CInstall::pickRpmEntryPoint(c.names, &matched, &name), c.ending != nullptr);
        EXPECT_EQ(matched, c.ending ? c.ending : "(none)");
        EXPECT_EQ(name, c.entryPoint ? c.entryPoint : "(none)");
    }
}

// The file list is read whole or not at all: any of its names may be the entry point, and only a
// bounded part of a program's output is held.
TEST_F(RpmRoute, AFileListLongerThanTheBoundIsNotSearched)
{
    // Each path has about 2270 bytes with its newline, and 600 of them make some 1.36 million,
    // above the bound of 1048576. Since fwsetup comes first, a search of the part that was read
    // would have found it; the untouched preset shows that none took place.
    QString ending = "(none)", entryPoint = "(none)";
    EXPECT_EQ(CInstall::findRpmEntryPoint(longListPackage(), &ending, &entryPoint), 1);
    EXPECT_EQ(entryPoint, "(none)");
    const QStringList records = log.take();
    EXPECT_EQ(LogRecords::count(records, "ERROR",
                                "The file list of the package " + longListPackage() + " is longer than 1048576 bytes"),
              1)
        << records.join('\n').toStdString();
}

// rpm is never handed the package's name: macros in it are not expanded, blanks and long names
// are just names.
TEST_F(RpmRoute, PackageNamesReachNoShellAndNoMacroExpansion)
{
    // A command in a name would run where rpm runs: in a directory the test can write.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(s_dir->path()));
    // A relative "touch ran" would create this very file, because child processes inherit the
    // working directory set above.
    const QString ran = s_dir->filePath("ran");
    // In rpm's macro language %(...) runs a shell command and %{_bindir} is replaced by a path.
    // The last name is 2 + 194 + 4 = 200 characters long.
    const QString names[] = {"fw%(touch ran).rpm", "fw%{_bindir}.rpm", "fw with blanks .rpm",
                             "fw" + QString(194, 'x') + ".rpm"};
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString path = s_dir->filePath(name);
        ASSERT_TRUE(QFile::copy(package(), path));
        QString ending, entryPoint;
        EXPECT_EQ(CInstall::findRpmEntryPoint(path, &ending, &entryPoint), 0);
        EXPECT_EQ(entryPoint, "/opt/fw/fwsetup");
        // A failed query would give false as well, so it is the log checked below that proves the
        // package was really read.
        EXPECT_FALSE(CInstall::isRpmRebootRequired(path));
        // The log keeps the package's name apart from the suffix, so "fw with blanks .rpm" gives
        // "fw with blanks .log".
        const QString queryLog = path.chopped(QString(".rpm").size()) + ".log";
        EXPECT_TRUE(readText(queryLog).contains(QRegularExpression("Name\\s*: pellith-fixture"))) << readText(queryLog).toStdString();
        const QStringList records = log.take();
        // The failure records of both queries, -qlp and -qpi, begin with this text.
        EXPECT_EQ(LogRecords::count(records, "ERROR", "rpm -q"), 0) << records.join('\n').toStdString();
        EXPECT_FALSE(QFile::exists(ran)) << "a macro in the name ran a command";
    }
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow.
    QDir::setCurrent(previous);
}

} // namespace
