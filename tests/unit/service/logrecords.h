#pragma once

#include "global.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

// What the agent logged: starts the process logger and hands back the records written
// since the last take, each as "LEVEL message" with its wrapped lines joined.
class LogRecords
{
public:
    LogRecords()
    {
        CGlobal::initLogging("tamsel");
        take();
    }

    QStringList take()
    {
        QFile file(CGlobal::g_logFileKey);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        file.seek(m_offset);
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        m_offset = file.pos();
        static const QStringList tags = {"[INFO]", "[WARN]", "[ERROR]", "[DEBUG]"};
        QStringList records;
        for (const QString &line : lines) {
            const QStringList parts = line.split(" :: ");
            if (parts.size() >= 4 && tags.contains(parts.first()))
                records << parts.first().mid(1, parts.first().size() - 2) + ' ' + parts.mid(3).join(" :: ");
            else if (!records.isEmpty() && !line.isEmpty())
                records.last() += line.startsWith(QLatin1String("  ")) ? line.mid(2) : line;
        }
        return records;
    }

    // Records of that level and message; blanks are not compared, as wrapping trims them.
    static int count(const QStringList &records, const QString &level, const QString &message)
    {
        const QString wanted = squeezed(level + ' ' + message);
        return int(std::count_if(records.begin(), records.end(),
                                 [&](const QString &record) { return squeezed(record) == wanted; }));
    }

private:
    static QString squeezed(QString text) { return text.remove(QRegularExpression("\\s")); }

    qint64 m_offset = 0;
};
