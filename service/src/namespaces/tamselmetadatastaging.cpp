/*
 * Decides whether the configured staging directory can be used and records the verdict for the
 * controller. The configured path is read and checked first, then the directory is prepared, and
 * the outcome ends up in a validity flag and a message ID. Failure sets both; success sets the
 * flag and withdraws the message that an earlier failure left.
 */
#include "tamselmetadatainterface.h"

#include "global.h"
#include "logger.h"
#include "messageid.h"
#include "namespaceconstants.h"
#include "stagingdirectoryguard.h"

#include <QDir>

// Returns true only for an existing directory. The path is filled once the value proves absolute,
// so false with a path set means merely absent, while false with the path untouched means
// unreadable or not absolute.
bool CTamselMetadataInterface::isStagingDirectoryValid(QString &path)
{
    bool ok = false;
    const QString value = getKestrinNS().getString("StagingDirectory", ok);
    if (!ok) {
        TLOG(LOG_ERROR, "Staging dir path from ulvaantamsel namespace could not be fetched");
        return false;
    }
    const QString absolute = QDir(value).absolutePath();
    TLOG(LOG_INFO, QString(" Staging dir path is %1 and absolute path of staging dir is %2")
                       .arg(CGlobal::escapeForLog(value), CGlobal::escapeForLog(absolute)));
    // Comparing with the resolved form also rejects unnormalised paths: "/opt/a/../b" resolves to
    // "/opt/b" and is refused. An empty value resolves to the working directory and fails as well.
    if (absolute != value) {
        TLOG(LOG_ERROR, QString("Staging dir path %1 is not an absolute path").arg(CGlobal::escapeForLog(value)));
        return false;
    }
    path = value;
    const bool exists = QDir(value).exists();
    if (!exists)
        TLOG(LOG_INFO, QString("Staging dir path %1 does not exist").arg(CGlobal::escapeForLog(value)));
    return exists;
}

void CTamselMetadataInterface::markStagingInvalid()
{
    setString(NS_SETTINGS, "MessageID", getMessageIdString(MessageCode::kStagingDirectoryValidationFailed));
    setBool(NS_TAMSEL, "IsStagingPathValid", false);
}

void CTamselMetadataInterface::validateStagingDirectory()
{
    QString path;
    const bool exists = isStagingDirectoryValid(path);
    // A missing directory with a usable path passes this test, because the preparation below may
    // still create it.
    if (!exists && (path.isEmpty() || path.startsWith('\\'))) {
        TLOG(LOG_ERROR, QString("Staging dir path %1 is not valid").arg(CGlobal::escapeForLog(path)));
        markStagingInvalid();
        return;
    }
    // The agent creates, fills and runs files there as root: only a directory of its own will do.
    const QString refusal = prepareStagingDirectory(path);
    // An empty refusal means success; otherwise the text gives the reason for the log.
    if (!refusal.isEmpty()) {
        TLOG(LOG_ERROR, exists ? QString("Staging dir path %1 %2").arg(CGlobal::escapeForLog(path), refusal)
                               : QString("Creation of staging dir %1 failed: %2")
                                     .arg(CGlobal::escapeForLog(path), refusal));
        markStagingInvalid();
        return;
    }
    if (setBool(NS_TAMSEL, "IsStagingPathValid", true) != 0) {
        TLOG(LOG_ERROR, "Failed to update the staging dir path validity flag in JEX");
        return;
    }
    const QString validationFailed = getMessageIdString(MessageCode::kStagingDirectoryValidationFailed);
    // Only this check's own message is cleared, so an ID left by another operation survives.
    if (getString(NS_SETTINGS, "MessageID").compare(validationFailed, Qt::CaseInsensitive) == 0 &&
        setString(NS_SETTINGS, "MessageID", QString()) != 0)
        TLOG(LOG_ERROR, "Failed to update the messageid field in JEX");
}
