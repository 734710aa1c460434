// The inventory made from a combined report, published to the simulated controller and the store.
#include "enginenamespacetest.h"

#include "kestrinsysteminventoryns.h"
#include "ulvaandramloadapter.h"

namespace {

class InventoryPublishTest : public EngineNamespaceTest
{
protected:
    void SetUp() override
    {
        EngineNamespaceTest::SetUp();
        createMetadata();
    }

    // A missing file is reported without ending the test, as a function that returns a value
    // cannot use ASSERT. The result is then an empty object, so the comparisons on it fail too.
    static QJsonObject stored()
    {
        QFile file("/opt/tamsel/vital/CSystemInventory.json");
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(file.readAll()).object();
    }
};

TEST_F(InventoryPublishTest, InventoryResultsReachTheControllerAndTheStore)
{
    // The two components differ in what they leave open. The driver's installed version is empty
    // but not null, so its element is present without text; its reboot value is null, so that
    // element is missing.
    const ReportComponent firmware{"fw-a.zip", "Fw A", "Firmware", "2.0", "1.0", "Yes"};
    const ReportComponent driver{"drv-b.zip", "Drv B", "Driver", "3.0", "", QString()};
    ASSERT_TRUE(writeText(QString(kEngine) + "/Dramlo_Combined_Report_7.xml",
                          combinedReportXml({firmware, driver}).toUtf8()));
    CUlvaanDramloAdapter adapter(kEngine, kEngine, m_metadata.get(), false, true);
    HIntentList needsInstall;
    bool own = false, empty = false;
    QString ownFile;
    // getInventoryResults is handed no report, so this read has to come first and on the same
    // adapter.
    ASSERT_EQ(adapter.readCombinedReport(needsInstall, own, ownFile, empty, false), 0);
    CKestrinSystemInventoryNS inventory;
    ASSERT_EQ(adapter.getInventoryResults(inventory), 0);
    ASSERT_EQ(m_metadata->setKestrinSystemInventoryNS(inventory), 0);
    // The controller's page and the stored file must agree, so both go through the same checks.
    for (const QJsonObject &page : {controllerPage(kInventoryPage), stored()}) {
        EXPECT_EQ(page.value("NodeStatus").toString(), "ReadyToDeploy");
        EXPECT_EQ(page.value("ComponentCount").toInt(), 2);
        EXPECT_EQ(page.value("FirmwareComponentCount").toInt(), 1);
        EXPECT_EQ(page.value("SoftwareAndDriverComponentCount").toInt(), 1);
        // One component that needs a reboot is enough: only the firmware says Yes.
        EXPECT_TRUE(page.value("RebootRequiredAfterDeploy").toBool());
        const QJsonArray components = page.value("ComponentInventory").toArray();
        ASSERT_EQ(components.size(), 2);
        EXPECT_EQ(components[0].toObject().value("ComponentFileName").toString(), "fw-a.zip");
        EXPECT_EQ(components[1].toObject().value("InstalledVersion").toString(), "NotInstalled");
        EXPECT_EQ(components[1].toObject().value("RebootRequired").toString(), "No");
    }
}

} // namespace
