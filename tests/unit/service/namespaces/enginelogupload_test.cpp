// The engine's logs into the controller's BLOB store, checked in the simulated controller's store.
#include "namespacetest.h"

#include "enginelogcollector.h"
#include "jsoninterface.h"
#include "tamselmetadatainterface.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QMap>

namespace {

const QString kArchive = "/opt/tamsel/bin/Error_Dramlo_Tamsel_Logs_1.tar.gz";
// The count blob holds the number of chunks as decimal text. The chunks' keys are kChunk followed
// by an index that starts at 0.
const QString kCount = "FWU_DRAMLODETAILLOG_NCHUNKS";
const QString kChunk = "FWU_DRAMLODETAILLOG_CHUNK";

// Makes an archive of a chosen size with a byte pattern that shows where each chunk came from.
class FakeCollector : public CEngineLogCollector
{
public:
    bool isNewerBuild(const QString &) override { return true; }
    // Notes the prefix before anything can fail, so failed calls show up in prefixes too. The
    // bytes stay in content for the tests to compare with the blobs.
    bool collect(const QString &prefix, const QString &, bool, QString &archivePath) override
    {
        prefixes << prefix;
        if (!succeeds)
            return false;
        archivePath = kArchive;
        QDir().mkpath(QFileInfo(kArchive).path());
        QFile file(kArchive);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        content.resize(size);
        // The multiplier alone would repeat every 256 bytes; i / 251 shifts the pattern so that
        // equal offsets in different chunks differ. Byte 0 is 0, byte 256 is (1792 + 1) & 0xFF =
        // 1, and byte 15280, the first of the second chunk, is (106960 + 60) & 0xFF = 12.
        for (int i = 0; i < size; ++i)
            content[i] = char((i * 7 + i / 251) & 0xFF);
        // With size 0 nothing is written and 0 equals 0, so an empty archive counts as collected.
        // NoArchiveChangesNothing depends on this.
        return file.write(content) == content.size();
    }

    int size = 0;
    bool succeeds = true;
    QByteArray content;
    QStringList prefixes;
};

class EngineLogUploadTest : public NamespaceTest
{
protected:
    void SetUp() override
    {
        // The base set-up runs first, and the collector is put in place before a test can ask for
        // logs.
        NamespaceTest::SetUp();
        m_jex = jex(false, true);
        m_jex->setLogCollector(&m_collector);
    }

    // The simulated controller's "tmp" namespace: key -> bytes.
    static QMap<QString, QByteArray> blobs()
    {
        QMap<QString, QByteArray> held;
        const QJsonArray objects = s_sim->control({{"op", "blobs"}, {"namespace", "tmp"}}).value("objects").toArray();
        // The simulator hands out blob contents as hex text, which is turned back into bytes here.
        for (const QJsonValue &object : objects)
            held.insert(object["key"].toString(), QByteArray::fromHex(object["data"].toString().toLatin1()));
        return held;
    }

    // Places a blob through the adapter as an earlier upload would have left it. The ASSERT macros
    // need a void function, and a failure in them ends only this helper, not the calling test.
    void putBlob(const QString &key, const QByteArray &value)
    {
        const QString file = "/opt/tamsel/tmp/blob-in";
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(value);
        // Closing flushes the buffered bytes, so the adapter reads the complete file.
        out.close();
        QByteArray answer;
        QString etag;
        ASSERT_EQ(m_adapter->performOperation("ulvaangooey", "--write --key " + key + " --namespace tmp -f " + file,
                                              answer, etag, CHIntent()),
                  0);
    }

    // The interface holds a plain pointer to the collector. Members are destroyed in reverse
    // order, so the collector has to be declared first to outlive it.
    FakeCollector m_collector;
    std::unique_ptr<CJexInterface> m_jex;
};

// A chunk holds up to 15280 bytes, and a full chunk is always followed by another, even an empty
// one. The count is therefore size / 15280 + 1: 15279 gives 1, 15280 gives 2, and 40000 gives 3
// with 9440 bytes in the last.
TEST_F(EngineLogUploadTest, ArchiveIsCutIntoChunks)
{
    struct Case {
        int size;
        QList<int> chunks;
    } cases[] = {{15279, {15279}}, {15280, {15280, 0}}, {40000, {15280, 15280, 9440}}};
    for (const Case &c : cases) {
        // Clears the blobs of the previous case, so that the size check below counts this upload
        // only.
        s_sim->control({{"op", "reset"}});
        m_collector.size = c.size;
        EXPECT_EQ(m_jex->gatherOfflineLogs("/opt/tamsel/tmp/stagingdirectory", "Error"), 0) << c.size;
        const QMap<QString, QByteArray> held = blobs();
        EXPECT_EQ(held.value(kCount), QByteArray::number(c.chunks.size())) << c.size;
        // One more than the chunks, for the count blob. This also proves that the empty last chunk
        // exists, since value() gives empty bytes for a missing key as well.
        EXPECT_EQ(held.size(), c.chunks.size() + 1);
        int offset = 0;
        for (int i = 0; i < c.chunks.size(); ++i) {
            EXPECT_EQ(held.value(kChunk + QString::number(i)), m_collector.content.mid(offset, c.chunks[i]))
                << c.size << " chunk " << i;
            offset += c.chunks[i];
        }
        // Neither the archive nor a scratch file stays behind.
        EXPECT_FALSE(QFileInfo::exists(kArchive));
        EXPECT_FALSE(QFileInfo::exists("/opt/tamsel/tmp/chunknumber"));
        EXPECT_FALSE(QFileInfo::exists("/opt/tamsel/tmp/temp.txt"));
        EXPECT_FALSE(QFileInfo::exists("/tmp/chunknumber"));
    }
    EXPECT_EQ(m_collector.prefixes.first(), "Error");
}

// Goes through the metadata interface to show that it passes on the prefix and the content, and
// returns the result of a failed collection unchanged.
TEST_F(EngineLogUploadTest, MetadataInterfaceForwardsTheUploadAndItsResult)
{
    CJsonInterface json;
    CTamselMetadataInterface metadata(m_jex.get(), &json, false);
    m_collector.size = 100;
    EXPECT_EQ(metadata.gatherOfflineLogs("/opt/tamsel/tmp/stagingdirectory", "Stage"), 0);
    EXPECT_EQ(blobs().value(kChunk + "0"), m_collector.content);
    EXPECT_EQ(m_collector.prefixes, QStringList{"Stage"});
    m_collector.succeeds = false;
    EXPECT_EQ(metadata.gatherOfflineLogs("/opt/tamsel/tmp/stagingdirectory", "Stage"), 1) << "no archive";
}

// The 20000 bytes make two chunks of 15280 and 4720, so only indexes 0 and 1 are replaced. Chunks
// 2 to 4 of the longer earlier upload stay, and the count of 2 is what tells them from the new
// ones.
TEST_F(EngineLogUploadTest, EarlierUploadIsReplacedAndLongerTailKept)
{
    putBlob(kCount, "5");
    for (int i = 0; i < 5; ++i)
        putBlob(kChunk + QString::number(i), "stale");
    m_collector.size = 20000;
    EXPECT_EQ(m_jex->gatherOfflineLogs("/opt/tamsel/tmp/stagingdirectory", "Error"), 0);
    const QMap<QString, QByteArray> held = blobs();
    EXPECT_EQ(held.value(kCount), "2");
    EXPECT_EQ(held.value(kChunk + "0"), m_collector.content.left(15280));
    EXPECT_EQ(held.value(kChunk + "1"), m_collector.content.mid(15280));
    for (int i = 2; i < 5; ++i)
        EXPECT_EQ(held.value(kChunk + QString::number(i)), "stale");
    const QStringList records = log().take();
    // Blobs that are about to be rewritten are deleted first, the count as well as the chunks.
    EXPECT_EQ(LogRecords::count(records, "INFO", "Deleted FWU_DRAMLODETAILLOG_NCHUNKS, return code=0"), 1);
    EXPECT_EQ(LogRecords::count(records, "INFO", "Deleted FWU_DRAMLODETAILLOG_CHUNK1, return code=0"), 1);
}

// The third of three chunks is refused. The revert sets the count to "0" but does not remove the
// two chunks already written, so the count alone marks the upload as void.
TEST_F(EngineLogUploadTest, FailedChunkWriteRevertsTheCount)
{
    m_collector.size = 40000;
    // The adapter tries a failed command again: the refusal holds for every try.
    ASSERT_TRUE(s_sim->fault("blob_refused", {{"key", kChunk + "2"}, {"count", 0}}));
    EXPECT_EQ(m_jex->gatherOfflineLogs("/opt/tamsel/tmp/stagingdirectory", "Error"), 63);
    const QMap<QString, QByteArray> held = blobs();
    EXPECT_EQ(held.value(kCount), "0");
    EXPECT_EQ(held.value(kChunk + "0"), m_collector.content.left(15280));
    EXPECT_EQ(held.value(kChunk + "1"), m_collector.content.mid(15280, 15280));
    EXPECT_FALSE(held.contains(kChunk + "2"));
    EXPECT_TRUE(QFileInfo::exists(kArchive)) << "logs that did not reach the store stay";
    EXPECT_FALSE(QFileInfo::exists("/opt/tamsel/tmp/chunknumber"));
    const QStringList records = log().take();
    EXPECT_EQ(LogRecords::count(records, "ERROR",
                                "The write operation numbered 2 has failed. Reverting changes, Gatherlogs operation failed"),
              1);
    EXPECT_EQ(LogRecords::count(records, "INFO", "Successfully reverted the content from Blob data."), 1);
}

TEST_F(EngineLogUploadTest, FailedWritesOfTheSingleChunkOrTheCount)
{
    m_collector.size = 100;
    ASSERT_TRUE(s_sim->fault("blob_refused", {{"key", kChunk + "0"}, {"count", 0}}));
    EXPECT_EQ(m_jex->gatherOfflineLogs("/opt/tamsel/tmp/stagingdirectory", "Error"), 63);
    EXPECT_EQ(blobs().value(kCount), "0");
    EXPECT_FALSE(blobs().contains(kChunk + "0"));
    // From here only the count is refused. The single chunk could be written again, yet it must
    // not appear in the store without a count.
    ASSERT_TRUE(s_sim->clearFaults());
    ASSERT_TRUE(s_sim->fault("blob_refused", {{"key", kCount}, {"count", 0}}));
    // Neither the count nor its reversal can be written now, which gives 1 and its own message
    // instead of the 63 of a refused chunk.
    EXPECT_EQ(m_jex->gatherOfflineLogs("/opt/tamsel/tmp/stagingdirectory", "Error"), 1);
    EXPECT_FALSE(blobs().contains(kChunk + "0"));
    EXPECT_EQ(LogRecords::count(log().take(), "ERROR",
                                "Blob Write Error : Unable to revert changes back. Blob has stale/incorrect data"),
              1);
}

// Covers two ways to have nothing to send: an empty archive gives 61, a failed collection gives 1.
// Neither may touch the count of the earlier upload.
TEST_F(EngineLogUploadTest, NoArchiveChangesNothing)
{
    putBlob(kCount, "3");
    m_collector.size = 0;
    EXPECT_EQ(m_jex->gatherOfflineLogs("/opt/tamsel/tmp/stagingdirectory", "Error"), 61);
    m_collector.succeeds = false;
    EXPECT_EQ(m_jex->gatherOfflineLogs("/opt/tamsel/tmp/stagingdirectory", "Error"), 1);
    const QMap<QString, QByteArray> held = blobs();
    EXPECT_EQ(held.size(), 1);
    EXPECT_EQ(held.value(kCount), "3");
    const QStringList records = log().take();
    EXPECT_EQ(LogRecords::count(records, "ERROR",
                                "The gatherlogs were not correctly zipped. There will not be any logs in the blob."),
              1);
    EXPECT_EQ(LogRecords::count(records, "ERROR", "Unable to gatherlogs"), 1);
}

TEST_F(EngineLogUploadTest, CountFileThatCannotBeMadeStopsTheUpload)
{
    m_collector.size = 100;
    // A directory in the count file's place cannot be replaced by the file.
    QDir().mkpath("/opt/tamsel/tmp/chunknumber/held");
    EXPECT_EQ(m_jex->gatherOfflineLogs("/opt/tamsel/tmp/stagingdirectory", "Error"), 62);
    // Removed again, because other tests need this path for the count file and check that it is
    // gone afterwards.
    QDir("/opt/tamsel/tmp/chunknumber").removeRecursively();
    EXPECT_TRUE(blobs().isEmpty());
}

} // namespace
