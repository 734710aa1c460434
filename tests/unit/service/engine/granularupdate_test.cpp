// The engine progress watcher: which file it follows, what it publishes, and when it stops.
#include "enginenamespacetest.h"

#include "dramlogranularupdate.h"
#include "fixture.h"
#include "hintentxml.h"

#include <QElapsedTimer>
#include <QJsonArray>

#include <cstdio>
#include <sys/stat.h>
#include <utime.h>

namespace {

const QString kLogDirectory = QStringLiteral("/var/log/dramlo");

QString detailsXml(const QString &nodeCode, const QString &args, const QString &baseline = QString(),
                   int nodes = 1)
{
    QString node = "<node><name>localhost</name>";
    if (!nodeCode.isNull())
        node += "<status_code>" + nodeCode + "</status_code>";
    if (!args.isNull())
        node += "<status_args>" + args + "</status_args>";
    node += "</node>";
    QString xml = "<executiondetails><noderesults>" + node.repeated(nodes) + "</noderesults>";
    if (!baseline.isNull())
        xml += "<baselineresults><baseline><status_code>" + baseline + "</status_code></baseline></baselineresults>";
    return xml + "</executiondetails>";
}

// Writes the file with a modification time that many seconds after the epoch second 1,000,000.
// The file appears with its content and its time at once: a watcher that read it between the
// write and the time change would take the present as its time and skip the next version.
void writeDetails(const QString &path, const QString &xml, int second)
{
    const QString written = path + ".part";
    ASSERT_TRUE(writeText(written, xml.toUtf8()));
    const utimbuf times{1000000 + second, 1000000 + second};
    ASSERT_EQ(::utime(QFile::encodeName(written).constData(), &times), 0);
    ASSERT_EQ(::rename(QFile::encodeName(written).constData(), QFile::encodeName(path).constData()), 0);
}

TEST(GranularStatus, PublicationSequence)
{
    struct Step { QString xml; QString code; QString args; bool split; };
    const QString none;
    const Step steps[] = {
        {detailsXml("R.1.0.A", none, "B.1"), "R.1.0.A", "", false},   // the node step wins over the baseline
        {detailsXml("R.1.0.A", none, "B.1"), "B.1", "", false},       // node unchanged: the baseline runs
        {detailsXml("R.1.0.A", none, "B.1"), none, none, false},      // nothing new
        {detailsXml("R.1.0.A", "a,b", "B.1"), "R.1.0.A", "a,b", true}, // same code, new args
        {detailsXml("R.1.0.DeploymentCompleted", "fw,2.0"), "R.1.0.ComponentDeploymentInProgress", "fw,2.0", true},
        {detailsXml("R.1.0.DeploymentCompleted", "fw,2.0", "B.2"), none, none, false}, // stored, not published
        {detailsXml("R.1.0.DeploymentCompleted", "fw,2.0", "B.2"), "B.2", "", false},
        {detailsXml("R.1.0.X", none, "B.3", 2), "B.3", "", false},   // two nodes carry no node status
        {detailsXml(none, "a", "B.3"), none, none, false},
    };
    CDramloGranularUpdate watcher({}, nullptr);
    int index = 0;
    for (const Step &s : steps) {
        CDramloGranularUpdate::Publication publication;
        const bool published =
            watcher.nextPublication(CDramloGranularUpdate::readStatus(getHIntentFromXML(s.xml)), publication);
        EXPECT_EQ(published, !s.code.isNull()) << index;
        if (published) {
            EXPECT_EQ(publication.code, s.code) << index;
            EXPECT_EQ(publication.args, s.args) << index;
            EXPECT_EQ(publication.split, s.split) << index;
        }
        ++index;
    }
}

class GranularUpdateTest : public EngineNamespaceTest
{
protected:
    void SetUp() override
    {
        EngineNamespaceTest::SetUp();
        QDir(kLogDirectory).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(kLogDirectory));
    }

    QJsonArray published() const
    {
        return controllerPage(kSettingsPage).value("AdditionalMessageIDs").toArray();
    }
};

TEST_F(GranularUpdateTest, NewFileStatusesReachTheSettingsPage)
{
    startMetadata();
    const QString old = kLogDirectory + "/Dramlo_Execution_Details_1.xml";
    writeDetails(old, detailsXml("R.1.0.OLD", QString()), 50);
    CDramloGranularUpdate watcher({"Dramlo_Execution_Details_1.xml"}, m_metadata.get(), 20);
    watcher.start();
    QStringList records;
    const auto logged = [&](const QString &text) {
        return eventually([&] {
            records += log().take();
            return !records.filter(text).isEmpty();
        });
    };
    // Once the watcher has looked at the file older than its run, nothing of it is published.
    ASSERT_TRUE(logged("Dramlo_Execution_Details_1.xml exists"));
    EXPECT_TRUE(published().isEmpty() || published()[0].toObject().value("MessageID").toString() != "R.1.0.OLD");

    const QString current = kLogDirectory + "/Dramlo_Execution_Details_2.xml";
    // Half written first: nothing is published and the file is read again once whole.
    writeDetails(current, "<executiondetails><noderesults><node><status_code>R.1.0.A", 100);
    ASSERT_TRUE(logged("Error in reading the file " + current));
    writeDetails(current, detailsXml("R.1.0.A", QString()), 100);
    EXPECT_TRUE(eventually([&] {
        const QJsonArray messages = published();
        return !messages.isEmpty() && messages[0].toObject().value("MessageID").toString() == "R.1.0.A";
    }));
    writeDetails(current, detailsXml("R.1.0.B", "a,b"), 111);
    QElapsedTimer stopping;
    stopping.start();
    watcher.stopFileWatcher();
    ASSERT_TRUE(watcher.wait(5000));
    EXPECT_LT(stopping.elapsed(), 2000);

    const QJsonArray messages = published();
    ASSERT_EQ(messages.size(), 10);
    EXPECT_EQ(messages[0].toObject().value("MessageID").toString(), "R.1.0.B");
    EXPECT_EQ(messages[0].toObject().value("MessageArgs").toArray(), QJsonArray({"a", "b"}));
    for (int i = 1; i < messages.size(); ++i)
        EXPECT_NE(messages[i].toObject().value("MessageID").toString(), "R.1.0.A") << i;
    records = log().take();
    EXPECT_EQ(LogRecords::count(records, "INFO", "Stopped File Watcher"), 1);
}

TEST_F(GranularUpdateTest, FollowedFileReplacedByAFifoNeverHoldsTheWatcher)
{
    startMetadata();
    const QString current = kLogDirectory + "/Dramlo_Execution_Details_3.xml";
    writeDetails(current, detailsXml("R.1.0.A", QString()), 100);
    CDramloGranularUpdate watcher({}, m_metadata.get(), 20);
    watcher.start();
    ASSERT_TRUE(eventually([&] { return !published().isEmpty(); }));
    const QString fifo = kLogDirectory + "/fifo";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const utimbuf later{1000200, 1000200};
    ASSERT_EQ(::utime(QFile::encodeName(fifo).constData(), &later), 0);
    ASSERT_EQ(::rename(QFile::encodeName(fifo).constData(), QFile::encodeName(current).constData()), 0);
    QStringList records;
    EXPECT_TRUE(eventually([&] {
        records += log().take();
        return !records.filter("Error in reading the file " + current).isEmpty();
    }));
    watcher.stopFileWatcher();
    EXPECT_TRUE(watcher.wait(5000));
}

} // namespace
