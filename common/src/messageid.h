#pragma once

#include <QString>

// The message-registry name of a result code; empty for a code without one.
QString getMessageIdString(int resultCode);
