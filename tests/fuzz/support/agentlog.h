#pragma once

#include "fuzzsupport.h"
#include "global.h"

#include <QDir>
#include <QFile>

namespace fuzz {

// Starts the agent's logger on its file in the sandbox's private /opt.
inline void startAgentLog()
{
    QDir().mkpath(QStringLiteral("/opt/tamsel/tmp"));
    CGlobal::initLogging(QStringLiteral("tamsel"));
    check(!CGlobal::g_logFileKey.isEmpty(), "the logger writes a file (run the target in the fuzz sandbox)");
}

// What the logger wrote since the last take; the file is emptied, so it does not grow.
inline QString takeAgentLog()
{
    QFile file(CGlobal::g_logFileKey);
    if (!file.open(QIODevice::ReadWrite))
        return QString();
    const QString text = QString::fromUtf8(file.readAll());
    file.resize(0);
    return text;
}

} // namespace fuzz
