#include "adaptertest.h"

#include "jexadapter.h"
#include "kestrinns.h"
#include "kestrinsettingsns.h"
#include "tasksettingsns.h"

#include <QDir>

namespace {

TEST(NamespacePages, PageUris)
{
    struct Case {
        const char *nameSpace;
        const char *subPage;
        bool read;
        const char *redfish;
        const char *legacy;
    } cases[] = {
        {"", "", false, "/redfish/v1/systems/1/ulvaantamsel/", "/rest/v1/systems/1/ulvaantamsel"},
        {"settings", "ignored", false, "/redfish/v1/systems/1/ulvaantamsel/settings/",
         "/rest/v1/systems/1/ulvaantamsel/settings"},
        {"ulvaanserversettings", "", false, "/redfish/v1/systems/1/ulvaanserversettings/",
         "/rest/v1/systems/1/ulvaanserversettings"},
        {"ulvaanserversettings", "firmwaredriverbaselinesettings", false,
         "/redfish/v1/systems/1/ulvaanserversettings/firmwaredriverbaselinesettings/",
         "/rest/v1/systems/1/ulvaanserversettings/firmwaredriverbaselinesettings"},
        {"ulvaanserversettings", "PelornTaskSettings", false, "/redfish/v1/systems/1/ulvaanserversettings/tasksettings/",
         "/rest/v1/systems/1/ulvaanserversettings/tasksettings"},
        // Only the exact tag names the manager's namespace.
        {"UlvaanServerSettings", "x", false, "/redfish/v1/systems/1/ulvaantamsel/UlvaanServerSettings/",
         "/rest/v1/systems/1/ulvaantamsel/UlvaanServerSettings"},
        {"updatetaskqueue", "", true, "/redfish/v1/updateService/updatetaskqueue/",
         "/redfish/v1/updateService/updatetaskqueue/"},
        {"updatetaskqueue", "", false, "/redfish/v1/systems/1/ulvaantamsel/updatetaskqueue/",
         "/rest/v1/systems/1/ulvaantamsel/updatetaskqueue"},
    };
    LogRecords records;
    const CJexAdapter redfish("", false, true);
    const CJexAdapter legacy("", false, false);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.nameSpace << " " << c.subPage << " " << c.read);
        EXPECT_EQ(redfish.pageUri(c.nameSpace, c.subPage, c.read), c.redfish);
        EXPECT_EQ(legacy.pageUri(c.nameSpace, c.subPage, c.read), c.legacy);
    }
}

class Pages : public AdapterTest
{
};

TEST_F(Pages, RefusedRecordsAndMembersSendNothing)
{
    CJexAdapter adapter("", false, true);
    QString etag;
    CKestrinNS root;
    EXPECT_EQ(adapter.putKestrinNamespace(root, etag), 1);
    EXPECT_EQ(LogRecords::count(log().take(), "INFO", "Failed to put into ulvaantamsel name space"), 1);
    CKestrinSettingsNS settings;
    EXPECT_EQ(adapter.putSettingsNamespace(settings, etag), 1);
    EXPECT_EQ(LogRecords::count(log().take(), "INFO", "Failed to put into tamsel settings name space"), 1);

    CHIntent source;
    source.setString("RequestStatus", "Idle");
    EXPECT_EQ(adapter.patchSettingsProperty(source, "Missing", 3, etag), 1);
    EXPECT_EQ(adapter.patchSettingsProperty(source, "RequestStatus", 7, etag), 1) << "no such type";
    EXPECT_EQ(adapter.deleteSession(etag), 1);

    QFile::remove("/opt/tamsel/data/TamselTasksettings.json");
    CTaskSettingsNS tasks;
    EXPECT_EQ(adapter.putTaskSettingsDefaults(tasks, etag), 1);
    EXPECT_EQ(LogRecords::count(log().take(), "INFO",
                                "Failed to read initial values from /opt/tamsel/bin/../data/TamselTasksettings.json"),
              1);
    EXPECT_TRUE(newRedfish().isEmpty());
}

} // namespace
