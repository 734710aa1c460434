#pragma once

#include <QString>

// The host's boot time as recorded in "LastBootUptime", to tell later whether a requested
// reboot has happened.

// The current boot time in the recorded form; empty when the uptime cannot be read.
QString recordBootTime();

// Whether the host booted after the recorded boot time (plus a few seconds' margin); false for
// "None", an empty or unreadable record, or an unreadable uptime.
bool hasBootedSince(const QString &recordedBootTime);
