#pragma once

#include "logrecords.h"
#include "simcontrollertest.h"

#include "vesksec.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

#include <gtest/gtest.h>

// Tests of the REST adapter against the simulated controller: one controller per suite,
// reset before every test, with the Redfish requests and log records of the test at hand.
class AdapterTest : public SimControllerTest
{
protected:
    void SetUp() override
    {
        SimControllerTest::SetUp();
        // Each test starts from the module's default: channel security on.
        VeskEnableSecurity();
        m_redfishStart = SimController::redfishRequests().size();
        log().take();
    }

    QList<QJsonObject> newRedfish() const { return SimController::redfishRequests().mid(m_redfishStart); }
    QList<QJsonObject> newRedfish(const QString &method) const
    {
        QList<QJsonObject> chosen;
        for (const QJsonObject &request : newRedfish())
            if (request.value("method").toString() == method)
                chosen << request;
        return chosen;
    }

    // The program's data directory as the installation lays it out; false when a copy failed.
    static bool installDataFiles()
    {
        QDir("/opt/tamsel/data").removeRecursively();
        QDir().mkpath("/opt/tamsel/data");
        for (const QString &name : QDir(TAMSEL_SOURCE_DIR "/data").entryList(QDir::Files))
            if (!QFile::copy(TAMSEL_SOURCE_DIR "/data/" + name, "/opt/tamsel/data/" + name))
                return false;
        return true;
    }

    static LogRecords &log()
    {
        static LogRecords records;
        return records;
    }

    int m_redfishStart = 0;
};
