#pragma once

#include "hintent.h"

#include <QString>

class CJexAdapter;

// Controller resources the namespace interface reads and writes through the adapter's generic
// page operations.
namespace ControllerReads {

const char *const kProgramDirectory = "/opt/tamsel/bin";

// The settings initial-value file of the adapter's URI set, relative to the program directory.
QString settingsInitialValueFile(const CJexAdapter &adapter);
// Whether the service root names an external manager whose name holds that text.
bool isManagedBy(CJexAdapter &adapter, const QString &manager);
// The update task queue collection into the record; the GET's result.
int getUpdateTaskQueue(CJexAdapter &adapter, CHIntent &record, QString &etag);
// The manager's DateTime text; empty when it cannot be read.
QString getOstrelDateTime(CJexAdapter &adapter, QString &etag);
int putResource(CJexAdapter &adapter, const QString &uri, const CHIntent &record, QString &etag);

} // namespace ControllerReads
