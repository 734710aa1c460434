/*
 * Runs the Python controller simulator as a child process and talks to it in two ways: each
 * command goes as one JSON line over a Unix socket in the state directory, and traffic is read
 * back from the JSON-lines logs beside it. The constructor waits for the simulator's ready file,
 * and isRunning() stays false when it never appears, so callers check that before sending
 * commands. Every command opens and closes its own connection, so nothing carries over between
 * calls. The shorthand commands build a request for control() and reduce its answer to the "ok"
 * field.
 */
#include "simcontroller.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const int kStartWaitMs = 15000;

QString readyFile()
{
    return SimController::stateDir() + QStringLiteral("/controller.ready");
}

} // namespace

SimController::SimController(int nodes, const QJsonObject &scenario)
{
    // A ready file left by an earlier run would end the wait below before this process listens.
    QFile::remove(readyFile());
    QStringList arguments{QStringLiteral(TAMSEL_SOURCE_DIR "/sim/controller/run.py"), QStringLiteral("--root"),
                          QStringLiteral("/"), QStringLiteral("--state"), stateDir(), QStringLiteral("--nodes"),
                          QString::number(nodes)};
    if (!scenario.isEmpty()) {
        QString file = stateDir() + QStringLiteral("/scenario.json");
        // The file closes at the end of this block, so the scenario is complete on disk before the
        // simulator starts with its path.
        QFile out(file);
        if (out.open(QIODevice::WriteOnly))
            out.write(QJsonDocument(scenario).toJson());
        arguments << QStringLiteral("--scenario") << file;
    }
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!m_process.waitForStarted())
        return;
    // The simulator writes its ready file once every node listens.
    for (int waited = 0; waited < kStartWaitMs; waited += 20) {
        if (QFile::exists(readyFile())) {
            m_running = true;
            return;
        }
        // Doubles as the 20 ms pause between two looks; a true result means the simulator has
        // already exited, so the wait ends early with m_running still false.
        if (m_process.waitForFinished(20))
            return;
    }
}

SimController::~SimController()
{
    if (m_process.state() != QProcess::NotRunning) {
        // Asks the simulator to end and forces it only after 5 seconds; the last wait collects the
        // killed process before QProcess is destroyed.
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QJsonObject SimController::control(const QJsonObject &request)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    QByteArray path = (stateDir() + QStringLiteral("/controller.ctl")).toUtf8();
    // Copies one byte less than the field holds; the zeroed structure supplies the terminator.
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    // Returned unchanged when the connection or the write fails, so callers read a failure as "ok"
    // being false.
    QJsonObject answer{{QStringLiteral("ok"), false}};
    if (fd < 0)
        return answer;
    if (::connect(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) == 0) {
        QByteArray line = QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
        if (::write(fd, line.constData(), size_t(line.size())) == line.size()) {
            QByteArray reply;
            char c;
            while (::read(fd, &c, 1) == 1 && c != '\n')
                reply += c;
            // A reply that is no JSON object becomes an empty object, whose absent "ok" also reads
            // as false.
            answer = QJsonDocument::fromJson(reply).object();
        }
    }
    ::close(fd);
    return answer;
}

bool SimController::set(const QString &key, const QJsonValue &value)
{
    return control({{QStringLiteral("op"), QStringLiteral("set")}, {QStringLiteral("key"), key},
                    {QStringLiteral("value"), value}})
        .value(QStringLiteral("ok"))
        .toBool();
}

bool SimController::fault(const QString &name, const QJsonObject &extra)
{
    // The fixed keys go in after the extras, so an "op" or "name" among the extras cannot replace
    // them.
    QJsonObject request = extra;
    request.insert(QStringLiteral("op"), QStringLiteral("fault"));
    request.insert(QStringLiteral("name"), name);
    return control(request).value(QStringLiteral("ok")).toBool();
}

bool SimController::clearFaults()
{
    return control({{QStringLiteral("op"), QStringLiteral("clear_faults")}}).value(QStringLiteral("ok")).toBool();
}

namespace {
// A log that cannot be opened counts as empty. Blank pieces, such as the one after the final
// newline, are dropped.
QList<QJsonObject> readJsonLines(const QString &path)
{
    QList<QJsonObject> lines;
    QFile log(path);
    if (!log.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray &line : log.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    return lines;
}
} // namespace

QList<QJsonObject> SimController::requests() const
{
    return readJsonLines(stateDir() + QStringLiteral("/controller-requests.jsonl"));
}

QList<QJsonObject> SimController::events()
{
    return readJsonLines(stateDir() + QStringLiteral("/controller-events.jsonl"));
}

QList<QJsonObject> SimController::redfishRequests()
{
    return readJsonLines(stateDir() + QStringLiteral("/controller-redfish.jsonl"));
}

QString SimController::header(const QJsonObject &request, const QString &name)
{
    // The first match wins when a header is repeated.
    for (const QJsonValue &pair : request.value(QStringLiteral("headers")).toArray())
        if (pair.toArray()[0].toString().compare(name, Qt::CaseInsensitive) == 0)
            return pair.toArray()[1].toString();
    return QString();
}
