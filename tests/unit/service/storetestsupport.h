#pragma once

#include "hintentjson.h"
#include "logrecords.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

// The store's entity file names.
inline const QString kTamsel = "CTamselData";
inline const QString kSettings = "CTamselSettingsData";
inline const QString kPelorn = "CPelornData";
inline const QString kInventory = "CSystemInventory";

// Every test starts from an empty store directory and a fresh log mark.
class StoreTest : public ::testing::Test
{
protected:
    static constexpr const char *kDir = "/opt/tamsel/vital";

    void SetUp() override
    {
        QDir(kDir).removeRecursively();
        log().take();
    }

    static LogRecords &log()
    {
        static LogRecords records;
        return records;
    }

    static QString path(const QString &className) { return QString("%1/%2.json").arg(kDir, className); }

    static bool exists(const QString &className) { return QFile::exists(path(className)); }

    static void writeRaw(const QString &className, const QByteArray &content)
    {
        QDir().mkpath(kDir);
        QFile file(path(className));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    // The entity as stored, read without going through the store.
    static HSharedPtr stored(const QString &className)
    {
        bool ok = false;
        return getHIntentFromMetadataFile(className, &ok);
    }

    static QString storedString(const QString &className, const QString &member)
    {
        bool ok = false;
        const HSharedPtr entity = stored(className);
        return entity ? entity->getString(member, ok) : QString("<no entity>");
    }

    static HSharedPtr storedChild(const QString &className, const QString &member)
    {
        bool ok = false;
        const HSharedPtr entity = stored(className);
        return entity ? entity->getHIntent(member, ok) : HSharedPtr();
    }
};
