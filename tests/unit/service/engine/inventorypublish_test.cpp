// The inventory made from a combined report, published to the simulated controller and the store.
#include "enginetest.h"
#include "namespaces/namespacetest.h"

#include "jsoninterface.h"
#include "kestrinsysteminventoryns.h"
#include "tamselmetadatainterface.h"
#include "ulvaandramloadapter.h"

namespace {

class InventoryPublishTest : public NamespaceTest
{
protected:
    void SetUp() override
    {
        NamespaceTest::SetUp();
        emptyStore();
        QDir(kEngine).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(kEngine));
        m_jex = jex();
        m_metadata = std::make_unique<CTamselMetadataInterface>(m_jex.get(), &m_json, false);
        ASSERT_EQ(m_metadata->initializeJexNamespaces(false), 0);
    }

    static QJsonObject stored()
    {
        QFile file("/opt/tamsel/vital/CSystemInventory.json");
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    static constexpr const char *kEngine = "/opt/tamsel/tmp/stagingdirectory";
    std::unique_ptr<CJexInterface> m_jex;
    CJsonInterface m_json;
    std::unique_ptr<CTamselMetadataInterface> m_metadata;
};

TEST_F(InventoryPublishTest, InventoryResultsReachTheControllerAndTheStore)
{
    const ReportComponent firmware{"fw-a.zip", "Fw A", "Firmware", "2.0", "1.0", "Yes"};
    const ReportComponent driver{"drv-b.zip", "Drv B", "Driver", "3.0", "", QString()};
    ASSERT_TRUE(writeText(QString(kEngine) + "/Dramlo_Combined_Report_7.xml",
                          combinedReportXml({firmware, driver}).toUtf8()));
    CUlvaanDramloAdapter adapter(kEngine, kEngine, m_metadata.get(), false, true);
    HIntentList needsInstall;
    bool own = false, empty = false;
    QString ownFile;
    ASSERT_EQ(adapter.readCombinedReport(needsInstall, own, ownFile, empty, false), 0);
    CKestrinSystemInventoryNS inventory;
    ASSERT_EQ(adapter.getInventoryResults(inventory), 0);
    ASSERT_EQ(m_metadata->setKestrinSystemInventoryNS(inventory), 0);
    for (const QJsonObject &page : {controllerPage(kInventoryPage), stored()}) {
        EXPECT_EQ(page.value("NodeStatus").toString(), "ReadyToDeploy");
        EXPECT_EQ(page.value("ComponentCount").toInt(), 2);
        EXPECT_EQ(page.value("FirmwareComponentCount").toInt(), 1);
        EXPECT_EQ(page.value("SoftwareAndDriverComponentCount").toInt(), 1);
        EXPECT_TRUE(page.value("RebootRequiredAfterDeploy").toBool());
        const QJsonArray components = page.value("ComponentInventory").toArray();
        ASSERT_EQ(components.size(), 2);
        EXPECT_EQ(components[0].toObject().value("ComponentFileName").toString(), "fw-a.zip");
        EXPECT_EQ(components[1].toObject().value("InstalledVersion").toString(), "NotInstalled");
        EXPECT_EQ(components[1].toObject().value("RebootRequired").toString(), "No");
    }
}

} // namespace
