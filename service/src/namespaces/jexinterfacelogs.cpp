// The engine's logs into the controller's BLOB store: the collector's archive in chunks under
// numbered keys, and their count under a key of its own.
#include "jexinterface.h"

#include "enginelogcollector.h"
#include "global.h"
#include "jexadapter.h"
#include "logger.h"
#include "restoperations.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Turns the collected engine logs into store entries by way of adapter commands. gatherOfflineLogs
// gets an archive from the collector and passes it to uploadArchive, which stores the chunk count
// first and then has writeLogChunks store the pieces under keys numbered from 0. The store takes
// its values as files named on a command line, so the count and the pieces of a larger archive go
// through two scratch files in the log directory. When storing the count or a piece fails,
// revertLogUpload tries to put 0 under the count key.
const qint64 kChunkSize = 15280;
const QString kBlobNamespace = QStringLiteral("tmp");
const QString kCountKey = QStringLiteral("FWU_DRAMLODETAILLOG_NCHUNKS");
const QString kChunkKey = QStringLiteral("FWU_DRAMLODETAILLOG_CHUNK");
// Scratch files live in the agent's private directory, never at a fixed name in /tmp.
const QString kCountFileName = QStringLiteral("chunknumber");
const QString kChunkFileName = QStringLiteral("temp.txt");

QString privateFile(const QString &name)
{
    return CGlobal::g_logDir.filePath(name);
}

// The count file holds the text alone; false when it cannot be written whole.
bool writeCountFile(const QString &text)
{
    const QString path = privateFile(kCountFileName);
    // NewOnly makes the open fail on an existing file, so a leftover from an earlier run has to go
    // first.
    CGlobal::removeFile(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    const QByteArray bytes = text.toLatin1();
    // A short write or a failed flush counts as failure, so a truncated number is not handed to
    // the store.
    return file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

int CJexInterface::runBlobCommand(const QString &arguments, QByteArray &answer)
{
    QString etag;
    return m_jexAdapter->performOperation(OP_BLOB, arguments, answer, etag, CHIntent());
}

int CJexInterface::writeBlobKey(const QString &key, const QString &filePath)
{
    // The store's command line is split at blanks: a path holding one would name another file.
    if (filePath.contains(' ')) {
        TLOG(LOG_ERROR, QString("Unable to write %1 from %2: the path holds a blank")
                            .arg(key, CGlobal::escapeForLog(filePath)));
        return 1;
    }
    QByteArray answer;
    return runBlobCommand(QString("--write --key %1 --namespace %2 -f %3").arg(key, kBlobNamespace, filePath),
                          answer);
}

// Matches the key against whole lines of the listing, ignoring case. A failed delete is only
// logged; the write that follows decides whether the upload goes on.
void CJexInterface::deleteBlobKeyIfListed(const QString &key, const QStringList &existingKeys)
{
    if (!existingKeys.contains(key, Qt::CaseInsensitive))
        return;
    QByteArray answer;
    const int code = runBlobCommand(QString("--delete --key %1 --namespace %2").arg(key, kBlobNamespace), answer);
    TLOG(LOG_INFO, QString("Deleted %1, return code=%2").arg(key).arg(code));
}

int CJexInterface::gatherOfflineLogs(const QString &engineDirectory, const QString &prefix)
{
    TLOG(LOG_INFO, "Started Generation of Gatherlogs for Offline : gatherOfflineLogs()\n");
    QString archivePath;
    // The order of the conditions matters: without a collector the first test ends the expression
    // before the pointer is used.
    if (!m_logCollector ||
        !m_logCollector->collect(prefix, engineDirectory, m_logCollector->isNewerBuild(engineDirectory),
                                 archivePath)) {
        TLOG(LOG_ERROR, "Unable to gatherlogs");
        return 1;
    }
    const int result = uploadArchive(archivePath);
    // Every upload would otherwise leave its archive behind; one that did not reach the store keeps
    // its logs where they were collected.
    if (result != 0)
        TLOG(LOG_INFO, QString("The log archive %1 is kept").arg(CGlobal::escapeForLog(archivePath)));
    else if (!CGlobal::removeFile(archivePath))
        TLOG(LOG_WARN, QString("Unable to remove %1").arg(CGlobal::escapeForLog(archivePath)));
    return result;
}

int CJexInterface::uploadArchive(const QString &archivePath)
{
    // A missing path or a directory counts as size 0, so it ends in 61 just as an empty archive
    // does.
    const qint64 size = QFileInfo(archivePath).isFile() ? QFileInfo(archivePath).size() : 0;
    if (size == 0) {
        TLOG(LOG_ERROR, "The gatherlogs were not correctly zipped. There will not be any logs in the blob.");
        return 61;
    }
    // Whole chunks plus one for the remainder: 30000 bytes give 1 + 1 = 2 chunks, of 15280 and
    // 14720 bytes. An exact multiple gets an empty last chunk: 30560 bytes give 3.
    const qint64 chunkCount = size / kChunkSize + 1;
    TLOG(LOG_INFO, QString("The Number of chunks to be written is %1").arg(chunkCount));
    const QString countFile = privateFile(kCountFileName);
    if (!writeCountFile(QString::number(chunkCount))) {
        TLOG(LOG_ERROR, QString("Unable to create %1 file. There will not be any logs in the blob.").arg(countFile));
        return 62;
    }
    QStringList existingKeys;
    QByteArray listing;
    // If the listing fails, the key list stays empty: nothing is deleted beforehand and the upload
    // still goes ahead.
    if (runBlobCommand(QString("--list --namespace %1").arg(kBlobNamespace), listing) == 0)
        existingKeys = QString::fromUtf8(listing).split('\n', Qt::SkipEmptyParts);
    deleteBlobKeyIfListed(kCountKey, existingKeys);
    if (writeBlobKey(kCountKey, countFile) != 0) {
        // The revert writes its 0 into the same scratch file, so the file is removed only
        // afterwards.
        revertLogUpload();
        CGlobal::removeFile(countFile);
        return 1;
    }
    TLOG(LOG_INFO, QString("Written the number of chunks %1 to %2").arg(chunkCount).arg(kCountKey));
    int result = 0;
    if (writeLogChunks(int(chunkCount), archivePath, existingKeys) == 0) {
        TLOG(LOG_INFO, "The Logs have been correctly written onto the blob. Gatherlogs successful.");
    } else {
        TLOG(LOG_ERROR, "Writing of gatherlogs to Blob failed. Gatherlogs will not have correct details.");
        result = 63;
    }
    CGlobal::removeFile(countFile);
    return result;
}

// Expects the count that uploadArchive derived from the archive's size. Returns 0 once every chunk
// is stored, and stops at the first failed write with 1, after calling revertLogUpload.
int CJexInterface::writeLogChunks(int chunkCount, const QString &archivePath, const QStringList &existingKeys)
{
    if (chunkCount < 1) {
        TLOG(LOG_ERROR, "Number of chunks is Zero. Gatherlogs will not be written onto the blob");
        return 1;
    }
    // An archive below 15280 bytes is one chunk already, so it is stored straight from its own
    // path without a scratch copy.
    if (chunkCount == 1) {
        if (writeBlobKey(kChunkKey + '0', archivePath) == 0)
            return 0;
        TLOG(LOG_ERROR, "The write operation has failed. Reverting changes, Gatherlogs operation failed");
        revertLogUpload();
        return 1;
    }
    QFile archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly)) {
        TLOG(LOG_ERROR, "Reading from original file failed. Reverting changes, Gatherlogs operation failed");
        revertLogUpload();
        return 1;
    }
    const QString chunkPath = privateFile(kChunkFileName);
    QByteArray buffer(int(kChunkSize), '\0');
    for (int i = 0; i < chunkCount; ++i) {
        CGlobal::removeFile(chunkPath);
        QFile chunk(chunkPath);
        bool written = chunk.open(QIODevice::WriteOnly | QIODevice::NewOnly);
        // Each chunk starts at its own offset, so chunk 2 begins at byte 30560. The last read may
        // return fewer bytes than the buffer holds.
        const qint64 read = archive.seek(i * kChunkSize) ? archive.read(buffer.data(), kChunkSize) : -1;
        if (read <= 0)
            TLOG(LOG_INFO, "Reading from original file failed");
        else
            TLOG(LOG_INFO, QString("Read %1 bytes from original file").arg(read));
        // Only the bytes just read are written; the rest of the buffer still holds data from the
        // chunk before.
        if (written && read > 0)
            written = chunk.write(buffer.constData(), read) == read && chunk.flush();
        // Closed before the store command opens the file by its name.
        chunk.close();
        const QString key = kChunkKey + QString::number(i);
        deleteBlobKeyIfListed(key, existingKeys);
        // A chunk that could not be put into its file is a failed write, not an empty chunk.
        if (!written || writeBlobKey(key, chunkPath) != 0) {
            TLOG(LOG_ERROR, QString("The write operation numbered %1 has failed. Reverting changes, Gatherlogs "
                                    "operation failed")
                                .arg(i));
            CGlobal::removeFile(chunkPath);
            revertLogUpload();
            return 1;
        }
        TLOG(LOG_INFO, QString("The Write operation numbered %1 is successful to blob").arg(i));
        CGlobal::removeFile(chunkPath);
    }
    return 0;
}

// Overwrites the count with 0 and leaves chunks that were already stored in place. It reports no
// result, so callers return their own failure code whether or not this write worked.
void CJexInterface::revertLogUpload()
{
    if (!writeCountFile("0"))
        return;
    const QString countFile = privateFile(kCountFileName);
    TLOG(LOG_INFO, QString("The absolute file path for the chunk size file is %1").arg(countFile));
    if (writeBlobKey(kCountKey, countFile) != 0)
        TLOG(LOG_ERROR, "Blob Write Error : Unable to revert changes back. Blob has stale/incorrect data");
    else
        TLOG(LOG_INFO, "Successfully reverted the content from Blob data.");
}
