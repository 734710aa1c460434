#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <functional>

#include <gtest/gtest.h>

// Bytes of a fixture file beside the test (TAMSEL_FIXTURES is set per test binary).
inline QByteArray readFixture(const char *name)
{
    QFile file(QStringLiteral(TAMSEL_FIXTURES "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes a file of the test, creating its directory; fails the test when it cannot.
inline void writeTestFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(content), content.size()) << path.toStdString();
}

// Waits, up to the limit, until a condition another process or thread brings about holds.
inline bool eventually(const std::function<bool()> &condition, int limitMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs)
            return condition();
        QThread::msleep(10);
    }
    return true;
}
