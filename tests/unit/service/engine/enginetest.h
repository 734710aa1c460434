/*
 * Builds combined report XML for engine tests and gives them a common fixture. The text grows from
 * the inside out: component fields become elements, the components become one needs_install
 * element, and that is wrapped with two system flags and whatever inventory or dependency XML the
 * caller adds. The fixture sets the adapter's static engine file verifier before a test and clears
 * it afterwards.
 */
#pragma once

#include "logrecords.h"
#include "ulvaandramloadapter.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

// One needs-install or failed-dependency component of a combined report; a null member is an
// element left out.
struct ReportComponent {
    QString filename;
    QString name;
    QString type;
    QString version;
    QString installed;
    QString reboot;
};

// A null value leaves the element out, while an empty one that is not null still gives an element
// with no text. Both arguments are filled in one pass, so a %1 inside the value stays as it is.
inline QString element(const QString &name, const QString &value)
{
    return value.isNull() ? QString() : QString("<%1>%2</%1>").arg(name, value);
}

inline QString needsInstallXml(const QList<ReportComponent> &components)
{
    QString xml;
    for (const ReportComponent &c : components)
        xml += "<component>" + element("filename", c.filename) + element("name", c.name) +
               element("typeofcomponent", c.type) + element("version", c.version) +
               element("installedversion", c.installed) + element("reboot_required", c.reboot) + "</component>";
    // An empty list still gives a self-closed needs_install element, so the report keeps its
    // shape.
    return xml.isEmpty() ? "<needs_install/>" : "<needs_install>" + xml + "</needs_install>";
}

// A combined report in the engine's shape.
inline QString combinedReportXml(const QList<ReportComponent> &needsInstall, bool hasFailedDependencies = false,
                                 const QString &inventory = QString(), const QString &failedDependencies = QString())
{
    return "<combinedreport><updatetobeappliedreport><system>" +
           element("has_failed_dependencies", hasFailedDependencies ? "true" : "false") +
           element("has_omitted_components", "false") + needsInstallXml(needsInstall) +
           "</system></updatetobeappliedreport>" + inventory + failedDependencies + "</combinedreport>";
}

// Truncating drops the tail of a longer earlier file. The parent directory must exist, since
// opening a file does not create it.
inline bool writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// Engine files that pass the check before every start, unless a test says otherwise.
inline void trustEngineFiles()
{
    CUlvaanDramloAdapter::setEngineFileVerifier([](const QString &) { return 0; });
}

// A fresh engine directory below the agent's private directory.
class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir(kEngineDirectory).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(kEngineDirectory));
        // The recorder outlives a test, so records of the test before are dropped here.
        log().take();
        trustEngineFiles();
    }
    void TearDown() override { CUlvaanDramloAdapter::setEngineFileVerifier(nullptr); }

    // Built on first use and then shared by the tests of the process.
    static LogRecords &log()
    {
        static LogRecords records;
        return records;
    }

    static constexpr const char *kEngineDirectory = "/opt/tamsel/tmp/stagingdirectory";
};
