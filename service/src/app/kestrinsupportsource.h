#pragma once

#include <QString>

// What the application's support operations ask of the metadata interface (named values by
// namespace tag and key) and of the controller's REST adapter.
class CKestrinSupportSource
{
public:
    virtual ~CKestrinSupportSource() = default;

    virtual QString getString(const QString &tag, const QString &key) = 0;
    virtual bool getBool(const QString &tag, const QString &key) = 0;
    virtual int getInteger(const QString &tag, const QString &key) = 0;
    // Writes the controller namespace, then the local store; 0 on success.
    virtual int setString(const QString &tag, const QString &key, const QString &value) = 0;
    virtual void reloadOstrelCredentials() = 0;

    virtual bool isRedfish() = 0;
    // 0 when the controller told its generation and firmware version.
    virtual int getOstrelFirmwareVersion(int &generation, float &firmwareVersion) = 0;

    // The directory of the program; the default schema files live in "../data" beside it.
    virtual QString applicationDirectory() = 0;
};
