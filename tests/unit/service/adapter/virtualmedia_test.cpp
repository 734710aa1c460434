/*
 * Tests how the adapter finds, fills, queries and empties a virtual media device on the simulated
 * controller. Each scenario compares result codes with the PATCH requests and log records that the
 * calls left behind. Request checks count from m_redfishStart, so a test moves that mark forward
 * just before the call it wants to judge.
 */
#include "adaptertest.h"

#include "fixture.h"
#include "jexadapter.h"

#include <QJsonArray>

namespace {

const QString kFloppy = "/redfish/v1/Managers/1/VirtualMedia/1/";
const QString kDvd = "/redfish/v1/Managers/1/VirtualMedia/2/";

class VirtualMedia : public AdapterTest
{
protected:
    // A new adapter starts without the paths an earlier one kept, so a test of that keeping must
    // hold on to one instance. The replaced sleep function returns at once, so waits made through
    // it cost no time.
    std::unique_ptr<CJexAdapter> adapter()
    {
        auto made = std::make_unique<CJexAdapter>("", false, true);
        made->setSleepFunction([](int) { return 0; });
        return made;
    }
    // The body of the first PATCH since the mark.
    QJsonObject patchBody() const
    {
        // Without a PATCH the result is an empty object, so a comparison fails instead of indexing
        // an empty list. Parsing the text makes the comparison independent of key order.
        const QList<QJsonObject> patches = newRedfish("PATCH");
        return patches.isEmpty() ? QJsonObject()
                                 : QJsonDocument::fromJson(patches[0].value("body").toString().toUtf8()).object();
    }
};

TEST_F(VirtualMedia, LookupWalksManagersAndDevicesAndKeepsTheFindOfEachKind)
{
    struct Case {
        const char *mediaType;
        int result;
        QString uri;
    } cases[] = {{"dvd", 0, kDvd}, {"Floppy", 0, kFloppy}, {"Tape", 1, "unchanged"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mediaType);
        // The preset text shows whether a failed lookup writes to its output: Tape returns 1 and
        // must leave it alone.
        QString uri = "unchanged";
        EXPECT_EQ(adapter()->getVirtualMediaPath(uri, c.mediaType), c.result);
        EXPECT_EQ(uri, c.uri);
    }

    // The finds are kept per adapter, so one instance serves all of these lookups. The last one
    // repeats the DVD in other letter case and must send no request.
    auto made = adapter();
    QString uri;
    ASSERT_EQ(made->getVirtualMediaPath(uri, "DVD"), 0);
    m_redfishStart = SimController::redfishRequests().size();
    EXPECT_EQ(made->getVirtualMediaPath(uri, "Floppy"), 0);
    EXPECT_EQ(uri, kFloppy) << "a DVD's find never answers for a floppy";
    m_redfishStart = SimController::redfishRequests().size();
    EXPECT_EQ(made->getVirtualMediaPath(uri, "dvd"), 0);
    EXPECT_EQ(uri, kDvd);
    EXPECT_TRUE(newRedfish().isEmpty()) << "each kind's find is kept";
    m_redfishStart = SimController::redfishRequests().size();
    EXPECT_EQ(made->ejectVirtualMedia("Floppy"), 0);
    ASSERT_EQ(newRedfish("PATCH").size(), 1);
    EXPECT_EQ(newRedfish("PATCH")[0].value("path").toString(), kFloppy);

    // A manager without virtual media and a device that cannot be read are passed over.
    const QJsonArray managers{QJsonObject{{"@odata.id", "/redfish/v1/Managers/9/"}},
                              QJsonObject{{"@odata.id", "/redfish/v1/Managers/1/"}}};
    // Manager 9 is listed first, so the lookup has to get past it to reach manager 1. There the
    // floppy device answers 500, and "cd" must still end at the second device.
    ASSERT_TRUE(s_sim->set("redfish", QJsonObject{{"/redfish/v1/Managers/", QJsonObject{{"Members", managers}}},
                                                   {"/redfish/v1/Managers/9/", QJsonObject{{"Id", "9"}}}}));
    ASSERT_TRUE(s_sim->fault("redfish", {{"path", kFloppy}, {"method", "GET"}, {"status", 500}, {"count", 0}}));
    EXPECT_EQ(adapter()->getVirtualMediaPath(uri, "cd"), 0);
    EXPECT_EQ(uri, kDvd);
}

TEST_F(VirtualMedia, InsertAndEjectAreJudgedByTheirOwnAnswer)
{
    writeTestFile("/tmp/b.iso", "iso");
    auto made = adapter();
    QString etag;
    EXPECT_FALSE(made->isVirtualMediaInserted("DVD", etag));
    EXPECT_EQ(LogRecords::count(log().take(), "INFO", "Ostrel Virtual media is mounted :NO"), 1);

    ASSERT_TRUE(s_sim->fault("virtual_media_busy", {{"count", 0}}));
    EXPECT_EQ(made->insertVirtualMedia("http://h/tmp/b.iso", "DVD", etag), 29);
    ASSERT_TRUE(s_sim->clearFaults());
    // With the fault cleared, an image this test never wrote gives 21, which keeps it apart from
    // the busy refusal's 29.
    EXPECT_EQ(made->insertVirtualMedia("http://h/tmp/none.iso", "DVD", etag), 21) << "another refusal";

    m_redfishStart = SimController::redfishRequests().size();
    ASSERT_EQ(made->insertVirtualMedia("http://h/tmp/b.iso", "DVD", etag), 0);
    EXPECT_FALSE(etag.isEmpty());
    ASSERT_EQ(newRedfish("PATCH").size(), 1);
    const QJsonObject boot{{"BootOnNextServerReset", false}};
    // A DVD insert also sends the Oem member; the floppy insert at the end of this test must send
    // Image alone.
    EXPECT_EQ(patchBody(), QJsonObject({{"Image", "http://h/tmp/b.iso"}, {"Oem", QJsonObject{{"Norvale", boot}}}}));
    EXPECT_TRUE(made->isVirtualMediaInserted("DVD", etag));
    EXPECT_EQ(LogRecords::count(log().take(), "INFO", "Ostrel Virtual media is mounted :YES"), 1);

    m_redfishStart = SimController::redfishRequests().size();
    EXPECT_EQ(made->ejectVirtualMedia("DVD"), 0);
    EXPECT_EQ(newRedfish("PATCH")[0].value("body").toString(), "{\"Image\":null}");
    EXPECT_EQ(LogRecords::count(log().take(), "INFO", "ret:0"), 1);
    EXPECT_FALSE(made->isVirtualMediaInserted("DVD", etag));

    auto floppy = adapter();
    m_redfishStart = SimController::redfishRequests().size();
    EXPECT_EQ(floppy->insertVirtualMedia("http://h/tmp/b.iso", "Floppy", etag), 0);
    EXPECT_EQ(patchBody(), QJsonObject({{"Image", "http://h/tmp/b.iso"}}));
}

TEST_F(VirtualMedia, NoDeviceForTheMediaType)
{
    auto made = adapter();
    QString etag;
    EXPECT_EQ(made->insertVirtualMedia("http://h/tmp/b.iso", "Tape", etag), 1);
    EXPECT_EQ(made->ejectVirtualMedia("Tape"), 1);
    EXPECT_FALSE(made->isVirtualMediaInserted("Tape", etag));
    const QStringList records = log().take();
    EXPECT_EQ(LogRecords::count(records, "INFO", "Not able to retreive the virtual media path"), 2);
    EXPECT_EQ(LogRecords::count(records, "INFO", "Unable to get Virtual Media path"), 1);
    EXPECT_TRUE(newRedfish("PATCH").isEmpty());
}

} // namespace
