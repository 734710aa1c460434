#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>

// The simulated controller inside the simulated host: started on the host's
// own root, driven through its control socket, observed through its request log.
class SimController
{
public:
    explicit SimController(int nodes = 8, const QJsonObject &scenario = QJsonObject());
    ~SimController();

    bool isRunning() const { return m_running; }
    // One control request; returns the controller's answer.
    QJsonObject control(const QJsonObject &request);
    bool set(const QString &key, const QJsonValue &value);
    bool fault(const QString &name, const QJsonObject &extra = QJsonObject());
    bool clearFaults();
    // Every packet logged so far, in order.
    QList<QJsonObject> requests() const;
    // Every event-recorder request the controller carried out, in order.
    static QList<QJsonObject> events();
    // Every Redfish request the controller served, in order.
    static QList<QJsonObject> redfishRequests();
    // A header of a logged Redfish request (names compare without regard to case); null when absent.
    static QString header(const QJsonObject &request, const QString &name);

    static QString stateDir() { return QStringLiteral("/run/simhost"); }

private:
    QProcess m_process;
    bool m_running = false;
};
