#pragma once

#include "adaptertest.h"

#include "hintentjson.h"
#include "jexadapter.h"
#include "jexinterface.h"
#include "namespaceconstants.h"
#include "restoperations.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <memory>

inline HSharedPtr fromJson(const QJsonObject &object)
{
    return getHIntentFromJSON(QString::fromUtf8(QJsonDocument(object).toJson()));
}

// The namespace interface over a real adapter and the simulated controller (Redfish flavour),
// with the program's data files installed; the agent's provider is posted on demand.
class NamespaceTest : public AdapterTest
{
protected:
    void SetUp() override
    {
        AdapterTest::SetUp();
        ASSERT_TRUE(installDataFiles());
        QFile::remove("/opt/tamsel/vital/CTamselData.json");
        ASSERT_TRUE(s_sim->set("legacy", false));
        m_adapter = std::make_unique<CJexAdapter>("", false, true);
        m_adapter->setSleepFunction([](int) { return 0; });
    }

    // The local store as on a host the agent never ran on.
    static void emptyStore()
    {
        QDir("/opt/tamsel/vital").removeRecursively();
        QDir().mkpath("/opt/tamsel/vital");
    }

    std::unique_ptr<CJexInterface> jex(bool miniIso = false, bool tarnel = false)
    {
        auto made = std::make_unique<CJexInterface>(m_adapter.get(), tarnel, miniIso);
        made->setSleepFunction([this](int ms) {
            m_sleeps << ms;
            return 0;
        });
        return made;
    }

    // The agent's provider, after which its pages exist (never written: 204).
    void registerAgent()
    {
        CHIntent provider;
        ASSERT_EQ(m_adapter->getHIntentFromJSONFile("/opt/tamsel/data/TamselProvider_Zyl10.json", provider), 0);
        QByteArray body;
        QString etag;
        ASSERT_EQ(m_adapter->performOperation(OP_RAWPOST, "/redfish/v1/Providers/", body, etag, provider), 0);
    }

    // Writes a page of the controller as a test's starting point; the requests are forgotten.
    void writePage(const QString &path, const QJsonObject &page, const QString &method = OP_RAWPUT)
    {
        const HSharedPtr record = fromJson(page);
        ASSERT_TRUE(record);
        QByteArray body;
        QString etag;
        ASSERT_EQ(m_adapter->performOperation(method, path, body, etag, *record), 0) << path.toStdString();
        forgetRequests();
    }

    static QJsonObject defaultSettings()
    {
        QFile file(TAMSEL_SOURCE_DIR "/data/TamselSettings_Zyl10.json");
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    // The agent's Settings page: the program's defaults with these members over them.
    void writeSettings(const QJsonObject &members)
    {
        QJsonObject page = defaultSettings();
        for (auto it = members.begin(); it != members.end(); ++it)
            page.insert(it.key(), it.value());
        writePage(kSettingsPage, page);
    }

    void writeRoot(const QJsonObject &members)
    {
        QJsonObject page{{"PollingIntervalInMinutes", 5},     {"Mode", "autostage"},
                         {"OperationRequestor", "OS Administrator"}, {"StagingDirectory", "/tmp/stagingdirectory"},
                         {"ServiceVersion", "4.2.0."}};
        for (auto it = members.begin(); it != members.end(); ++it)
            page.insert(it.key(), it.value());
        writePage(kRootPage, page);
    }

    void forgetRequests()
    {
        m_redfishStart = SimController::redfishRequests().size();
        log().take();
    }

    // "METHOD path" of every Redfish request since the last forget, sessions left out.
    QStringList requests() const
    {
        QStringList lines;
        for (const QJsonObject &request : newRedfish()) {
            const QString path = request.value("path").toString();
            if (!path.contains("SessionService", Qt::CaseInsensitive))
                lines << request.value("method").toString() + ' ' + path;
        }
        return lines;
    }

    static QJsonObject controllerPage(const QString &path)
    {
        return s_sim->control({{"op", "resource"}, {"path", path}}).value("resource").toObject();
    }

    static constexpr const char *kRootPage = "/redfish/v1/systems/1/ulvaantamsel/";
    static constexpr const char *kSettingsPage = "/redfish/v1/systems/1/ulvaantamsel/settings/";
    static constexpr const char *kInventoryPage = "/redfish/v1/systems/1/ulvaantamsel/systeminventory/";
    static constexpr const char *kBaselinePage =
        "/redfish/v1/systems/1/ulvaanserversettings/firmwaredriverbaselinesettings/";

    std::unique_ptr<CJexAdapter> m_adapter;
    QList<int> m_sleeps;
};
