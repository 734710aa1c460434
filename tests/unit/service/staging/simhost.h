#pragma once

#include "fixture.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>

#include <csignal>

// The simulated host's description and call log, for tests of what the agent asks of the host.
namespace simhost {

inline const char kDescription[] = "/run/simhost/host.json";
inline const char kCalls[] = "/run/simhost/calls.jsonl";

inline void describeHost(const QJsonObject &changes)
{
    QFile file(kDescription);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonObject desc = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    for (auto it = changes.begin(); it != changes.end(); ++it)
        desc.insert(it.key(), it.value());
    writeTestFile(kDescription, QJsonDocument(desc).toJson());
}

// The argv of every esxcli reboot request so far.
inline QList<QStringList> rebootCalls()
{
    QFile file(kCalls);
    QList<QStringList> calls;
    if (!file.open(QIODevice::ReadOnly))
        return calls;
    for (const QByteArray &line : file.readAll().split('\n')) {
        QStringList argv;
        for (const QJsonValue &word : QJsonDocument::fromJson(line).object().value("argv").toArray())
            argv << word.toString();
        if (argv.mid(0, 4) == QStringList{"esxcli", "system", "shutdown", "reboot"})
            calls << argv;
    }
    return calls;
}

// An accepted reboot is carried out 10 s later; the tests call it off so the host stays up.
inline void cancelPendingReboots()
{
    QDirIterator processes("/proc", {"[0-9]*"}, QDir::Dirs);
    while (processes.hasNext()) {
        const QString dir = processes.next();
        QFile cmdline(dir + "/cmdline");
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains("hostreboot.py"))
            ::kill(QFileInfo(dir).fileName().toInt(), SIGKILL);
    }
}

} // namespace simhost
