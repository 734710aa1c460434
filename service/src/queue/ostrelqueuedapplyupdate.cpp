#include "ostrelqueuedupdateexecutor.h"

#include <QVector>

QString COstrelQueuedUpdateExecutor::getStateForResult(int result)
{
    return QString::fromLatin1(result == kItemException ? "Exception" : "Complete");
}

QString COstrelQueuedUpdateExecutor::trimResultLog(const QString &text)
{
    // By code point, so a character outside the basic plane becomes one "?", not two.
    const QVector<uint> codePoints = text.toUcs4();
    const int start = qMax(0, codePoints.size() - kResultLogLength);
    QString tail;
    tail.reserve(codePoints.size() - start);
    for (int i = start; i < codePoints.size(); ++i)
        tail.append(codePoints.at(i) > 0xFF ? QChar('?') : QChar(static_cast<ushort>(codePoints.at(i))));
    return tail;
}
