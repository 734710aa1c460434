#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Bytes of a fixture file beside the test (TAMSEL_FIXTURES is set per test binary).
inline QByteArray readFixture(const char *name)
{
    QFile file(QStringLiteral(TAMSEL_FIXTURES "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
