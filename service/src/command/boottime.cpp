/*
 * Turns the host's boot time into text and later compares such a text with the current boot time;
 * both directions share one format.
 */
#include "boottime.h"

#include "global.h"

#include <QDateTime>

namespace {
const char kBootTimeFormat[] = "yyyyMMddhhmmss";
const int kBootMarginSeconds = 5;
} // namespace

QString recordBootTime()
{
    QDateTime bootTime;
    return CGlobal::getSystemUptime(bootTime) ? bootTime.toString(kBootTimeFormat) : QString();
}

bool hasBootedSince(const QString &recordedBootTime)
{
    const QDateTime recorded = QDateTime::fromString(recordedBootTime, kBootTimeFormat);
    QDateTime bootTime;
    // With 12:00:00 recorded, a boot time of 12:00:05 still counts as the same boot and 12:00:06
    // as a new one.
    return recorded.isValid() && CGlobal::getSystemUptime(bootTime) && recorded.addSecs(kBootMarginSeconds) < bootTime;
}
