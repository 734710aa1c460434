#pragma once

// Reads what the process-wide logger wrote since the last call, for tests of code that logs
// through CGlobal::log.

#include "global.h"

#include <QFile>
#include <QString>

class GlobalLog
{
public:
    GlobalLog()
    {
        CGlobal::initLogging("tamsel");
        take();
    }

    QString take()
    {
        QFile file(CGlobal::g_logFileKey);
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        file.seek(m_offset);
        const QByteArray text = file.readAll();
        m_offset += text.size();
        return QString::fromUtf8(text);
    }

private:
    qint64 m_offset = 0;
};
