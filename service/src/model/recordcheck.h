#pragma once

#include "hintent.h"

#include <functional>

// Single-member rules of the namespace record validators. Each reads one member, logs
// the missing or the rejected message at the given level and returns whether it holds.
// A rejected message's %1 is the value as read, with URI credentials masked when asked.
namespace RecordCheck {

using StringRule = std::function<bool(QString &value)>;

bool checkString(const CHIntent &record, const QString &name, const StringRule &holds, int level,
                 const QString &missingMessage, const QString &rejectedMessage, bool maskValue = false);
bool checkInteger(const CHIntent &record, const QString &name, qlonglong minimum, qlonglong maximum, int level,
                  const QString &missingMessage, const QString &rejectedMessage);
// Equal, without regard to case, to one of the allowed texts.
StringRule oneOf(const QStringList &allowed);
// Passes the value to the SET option check of that index, not quietly.
StringRule setOption(int optionIndex);

} // namespace RecordCheck
