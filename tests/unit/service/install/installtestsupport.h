#pragma once

// Downloads built by the simulated platform's bundle maker, and what the host's stand-ins saw.

#include "../../common/hostdescription.h"
#include "global.h"
#include "install.h"

#include <QDir>
#include <QFile>
#include <QMap>

#include <gtest/gtest.h>

inline const QString kStaging = QStringLiteral("/tmp/stagingdirectory");

// Runs sim/makebundle.py: writes path, a download (or with --depth 0 the installable itself).
inline void makeBundle(const QString &path, const QStringList &options)
{
    QDir().mkpath(QFileInfo(path).path());
    QByteArray out;
    QByteArray err;
    int code = -1;
    ASSERT_TRUE(CGlobal::runProcess(QString(), "/usr/bin/python3",
                                    QStringList{TAMSEL_SOURCE_DIR "/sim/makebundle.py", path} + options, out, err, code,
                                    30000));
    ASSERT_EQ(code, 0) << err.toStdString();
}

inline QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString("(missing)");
}

// argv of the stand-in calls made since this object was made, or since the last take of that program.
class HostCalls
{
public:
    HostCalls() : m_start(QFileInfo(hostdescription::simhostFile("calls.jsonl")).size()) {}

    QList<QStringList> take(const QString &program)
    {
        QFile file(hostdescription::simhostFile("calls.jsonl"));
        file.open(QIODevice::ReadOnly);
        file.seek(m_taken.value(program, m_start));
        const QList<QStringList> found = hostdescription::callsIn(file.readAll(), program);
        m_taken[program] = file.pos();
        return found;
    }

private:
    qint64 m_start;
    QMap<QString, qint64> m_taken;
};

struct Deployment {
    int result = -99;
    QString text = "(untouched)";
    QString messageId = "(untouched)";
};

inline Deployment deploy(CInstall &installer, const QString &download, const QStringList &parameters = {},
                         qint64 size = 0)
{
    Deployment outcome;
    outcome.result = installer.deployComponent(kStaging, download, parameters, &outcome.text, &outcome.messageId, size);
    return outcome;
}

// No downloads, no component logs, the default host.
inline void resetInstallHost()
{
    CGlobal::initLogDirectory();
    CGlobal::g_useEsxiComponentBundle = true;
    hostdescription::set("esxi_version", "7.0.3");
    hostdescription::set("components", Json::Value(Json::objectValue));
    QFile::remove(hostdescription::simhostFile("esxcli-attempts.json"));
    QDir(kStaging).removeRecursively();
    QDir("/var/zem").removeRecursively();
    QDir("/opt/Pellith_Component").removeRecursively();
    QDir().mkpath(kStaging);
}

// A fresh install host for every test.
class InstallHostTest : public ::testing::Test
{
protected:
    void SetUp() override { resetInstallHost(); }
};
