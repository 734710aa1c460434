/*
 * Asks the controller for its status, version and flash text, and downloads files from its
 * repository. Public calls go through withChannel, which lends the caller's channel or opens one
 * for the call. The version and security queries share readStatus, and those going through
 * readVersion also store the generation that GetGeneration returns later. A download fetches
 * chunks in order on the calling thread while LocalFile writes them on a second one.
 */
#include "ostrel.h"

#include "debuglog.h"
#include "packetbytes.h"
#include "tolkcommand.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace Ostrel {

namespace {

const uint32_t kRepositoryChunk = 2048;
// Empty answers for offset 0 before the download gives up.
const int kEmptyStartLimit = 5;

// Runs the operation on the holder, or on a channel made for this call. The inner lambda ends the
// channel's life before VeskTerminate runs; without that scope the channel would be destroyed
// after the library was shut down. The operation has to return a value, because its answer is
// stored before the channel closes.
template <typename Operation> auto withChannel(VeskChannel *holder, Operation operation)
{
    if (holder)
        return operation(holder);
    VeskInitialize(nullptr);
    auto result = [&] {
        VeskChannel own(0);
        auto answer = operation(&own);
        own.Close();
        return answer;
    }();
    VeskTerminate();
    return result;
}

// A nonzero transaction status means the exchange itself failed and is the number logged;
// otherwise it is the command's own status.
void logFailure(const char *operation, const TOLK::COMMAND &command)
{
    bool exchange = command.TransactionStatus() != 0;
    TALRIX_TRACE(TALRIX_DBG_ERROR, "%s: %s failed (%lu)\n", operation, exchange ? "Transaction" : "Command",
                 (unsigned long)(exchange ? command.TransactionStatus() : command.CommandStatus()));
}

// A name that would step out of the destination directory is refused.
bool plainFileName(const char *name)
{
    if (!name || !*name || !std::strcmp(name, ".") || !std::strcmp(name, ".."))
        return false;
    for (const char *c = name; *c; ++c)
        if (*c == '/' || static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F)
            return false;
    return true;
}

// A transfer request for the file; the offset is set per chunk.
void nameTransfer(TOLK::CMD::GetOEM &command, const char *fileName)
{
    uint8_t *request = command.Request();
    talrix::PutU32(request + 8, 7);
    std::memcpy(request + 24, fileName, strnlen(fileName, 128));
}

bool requestChunk(TOLK::CMD::GetOEM &command, VeskChannel *holder, uint32_t offset)
{
    talrix::PutU32(command.Request() + 16, offset);
    return command.Execute(holder);
}

// Sends an empty name at offset 0 after a failed download. A failure here is only logged, as the
// caller already reports the download as failed.
void resetTransfer(VeskChannel *holder)
{
    TOLK::CMD::GetOEM command;
    nameTransfer(command, "");
    if (!requestChunk(command, holder, 0))
        logFailure("Ostrel::GetFileFromRepo reset", command);
}

// The download's local file, written beside the exchanges: chunks are gathered into batches that
// a thread of its own writes while the next ones arrive, so that the file does not slow the
// transfer. One batch is written while the next one fills.
class LocalFile
{
public:
    // Covers every way out of scope: a std::thread destroyed while joinable would end the process.
    // A second Close does nothing, since the first one clears m_file.
    ~LocalFile() { Close(); }

    bool Open(const char *path)
    {
        if (!(m_file = std::fopen(path, "wbe")))
            return false;
        // Without a writer thread the file is closed and m_file cleared again, so IsOpen stays
        // false and Close does not try to join.
        try {
            m_writer = std::thread([this] { writeBatches(); });
        } catch (const std::system_error &) {
            std::fclose(m_file);
            m_file = nullptr;
            return false;
        }
        return true;
    }

    bool IsOpen() const { return m_file != nullptr; }

    // False once a write has failed.
    bool Append(const uint8_t *bytes, size_t length)
    {
        m_filling.insert(m_filling.end(), bytes, bytes + length);
        return m_filling.size() < kBatchBytes || handOver();
    }

    // Writes what is left and closes the file; false when a write or the close failed.
    bool Close()
    {
        if (!m_file)
            return true;
        // The remainder is handed over before m_ending is set, so the writer still finds it as its
        // last batch.
        bool written = m_filling.empty() || handOver();
        {
            // Setting the flag under the mutex keeps the writer from missing it between testing
            // its condition and going to sleep.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ending = true;
        }
        m_changed.notify_all();
        m_writer.join();
        // m_failed can be read without the lock here because the writer has been joined. Only now
        // may the file be closed, and fclose can still fail while flushing buffered data.
        written = written && !m_failed;
        if (std::fclose(m_file) != 0)
            written = false;
        m_file = nullptr;
        return written;
    }

private:
    static constexpr size_t kBatchBytes = 256 * 1024;

    // Gives the filled batch to the writer once it has taken the one before.
    bool handOver()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Blocks the download while the previous batch is still waiting, which bounds memory when
        // the disk is slower than the transfer. A failed write also ends the wait, since nobody
        // would empty m_pending any more.
        m_changed.wait(lock, [this] { return m_pending.empty() || m_failed; });
        if (m_failed)
            return false;
        // m_pending is empty here, so the swap leaves m_filling empty and ready for the next
        // chunks.
        m_pending.swap(m_filling);
        lock.unlock();
        m_changed.notify_all();
        return true;
    }

    void writeBatches()
    {
        std::vector<uint8_t> batch;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return !m_pending.empty() || m_ending; });
            // Pending data is looked at before the end: with m_ending set and a batch waiting, the
            // batch is written first and the loop comes round once more.
            if (m_pending.empty())
                return;
            batch.swap(m_pending);
            lock.unlock();
            // Wakes a handOver waiting for m_pending to empty, so the next batch can be queued
            // while this one is written outside the lock.
            m_changed.notify_all();
            const bool written = std::fwrite(batch.data(), 1, batch.size(), m_file) == batch.size();
            batch.clear();
            lock.lock();
            if (!written) {
                m_failed = true;
                lock.unlock();
                m_changed.notify_all();
                return;
            }
        }
    }

    FILE *m_file = nullptr;
    std::thread m_writer;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Filled by the download, written by the writer; each changes hands under the mutex.
    std::vector<uint8_t> m_filling;
    std::vector<uint8_t> m_pending;
    bool m_ending = false;
    bool m_failed = false;
};

// True when every chunk arrived and was written.
bool download(VeskChannel *holder, const char *fileName, const char *localPath)
{
    // A full chunk means more may follow; a shorter one ends the file. 5000 bytes arrive as 2048,
    // 2048 and 904. 4096 bytes need a third, empty answer, which still counts as complete because
    // the offset is no longer 0. Empty answers at offset 0 are asked again, and the fifth gives up
    // with failure.
    LocalFile file;
    uint32_t offset = 0;
    int emptyStarts = 0;
    bool complete = false;
    // One command for every chunk: its request differs only in the offset, and each exchange
    // clears the response before it arrives.
    TOLK::CMD::GetOEM command;
    nameTransfer(command, fileName);
    for (;;) {
        if (!requestChunk(command, holder, offset)) {
            logFailure("Ostrel::GetFileFromRepo", command);
            break;
        }
        uint32_t length = talrix::GetU32(command.Response() + 24);
        // The chunk limit is tested first, so 40 + length cannot wrap, and the second test keeps
        // Append within the bytes that arrived.
        if (length > kRepositoryChunk || 40 + length > command.ResponseLength()) {
            TALRIX_TRACE(TALRIX_DBG_ERROR, "Ostrel::GetFileFromRepo: chunk of %u bytes in an answer of %u\n", length,
                         command.ResponseLength());
            break;
        }
        // Opened only once a valid answer is in, so a refused request does not truncate an
        // existing local file.
        if (!file.IsOpen() && !file.Open(localPath)) {
            TALRIX_TRACE(TALRIX_DBG_ERROR, "Ostrel::GetFileFromRepo: cannot open the local file\n");
            break;
        }
        if (!file.Append(command.Response() + 40, length)) {
            TALRIX_TRACE(TALRIX_DBG_ERROR, "Ostrel::GetFileFromRepo: write failed\n");
            break;
        }
        offset += length;
        if (length == kRepositoryChunk)
            continue;
        if (offset == 0 && ++emptyStarts < kEmptyStartLimit)
            continue;
        complete = offset != 0;
        break;
    }
    // Batches are written later than they are appended, so a write error may show only here and
    // has to undo the success.
    if (!file.Close() && complete) {
        TALRIX_TRACE(TALRIX_DBG_ERROR, "Ostrel::GetFileFromRepo: write failed\n");
        complete = false;
    }
    return complete;
}

// The fields of a status answer, with the generation derived from the model.
struct Status {
    uint32_t generation;
    uint8_t major;
    uint8_t minor;
    uint32_t buildWord;
    uint16_t buildDate;
    uint8_t securityState;
};

// The generation learnt by the last version query.
std::atomic<uint32_t> s_generation{0};

const size_t kPassStringOffset = 66;

bool readStatus(VeskChannel *holder, Status &status)
{
    TOLK::CMD::GetStatus command;
    if (!command.Execute(holder)) {
        logFailure("Ostrel::GetStatus", command);
        return false;
    }
    const uint8_t *response = command.Response();
    uint8_t model = response[68];
    uint8_t generation = response[71];
    // Models below 4 count as generation 1, 4 as 2 and 5 as 3; above that the answer's own byte
    // decides, with 3 when it is 0. The result is therefore never 0, which leaves 0 free to mean
    // "not learnt" in s_generation.
    status.generation = model < 4 ? 1 : model == 4 ? 2 : model == 5 ? 3 : generation ? generation : 3;
    status.minor = response[16];
    status.major = response[17];
    status.buildWord = talrix::GetU32(response + 18);
    // These are the last two of the build word's four bytes, so a zero build word also means a
    // zero date.
    status.buildDate = talrix::GetU16(response + 20);
    status.securityState = response[72];
    return true;
}

// The version with its build date, all zero when the build word is.
FirmwareVersion dated(const Status &status)
{
    FirmwareVersion version = {status.generation, status.major, status.minor, 0, 0, 0};
    if (status.buildWord != 0) {
        // Years since 1990 start at bit 10, the month at bit 6 and the day at bit 1. 34014 gives
        // 33, 3 and 15: 15 March 2023.
        version.year = 1990 + (status.buildDate >> 10);
        version.month = (status.buildDate >> 6) & 0xF;
        version.day = (status.buildDate >> 1) & 0x1F;
    }
    return version;
}

// The generation is stored only on success, so a failed query keeps the one learnt before.
bool readVersion(VeskChannel *holder, Status &status)
{
    if (!withChannel(holder, [&](VeskChannel *channel) { return readStatus(channel, status); }))
        return false;
    s_generation = status.generation;
    return true;
}

} // namespace

int GetFileFromRepo(VeskChannel *holder, const char *fileName, const char *localPath)
{
    if (!plainFileName(fileName) || !localPath || !*localPath) {
        TALRIX_TRACE(TALRIX_DBG_ERROR, "Ostrel::GetFileFromRepo: Invalid parameter\n");
        return 1;
    }
    return withChannel(holder, [&](VeskChannel *channel) {
        if (download(channel, fileName, localPath))
            return 0;
        // Runs inside the same withChannel call, while the channel that carried the failed
        // transfer is still open.
        resetTransfer(channel);
        return 1;
    });
}

void GetFirmwareVersionString(talrix::String &out, VeskChannel *holder)
{
    out.Assign("");
    Status status;
    if (!withChannel(holder, [&](VeskChannel *channel) { return readStatus(channel, status); }))
        return;
    // The minor number has at least two digits: major 2 and minor 7 read "2.07".
    out.Format("Ostrel %u version %d.%02d", status.generation, status.major, status.minor);
    if (status.buildWord != 0) {
        const FirmwareVersion date = dated(status);
        out.AppendFormat(" (%02u/%02u/%04u)", date.month, date.day, date.year);
    }
}

uint32_t GetSecurityState(VeskChannel *holder)
{
    Status status;
    if (!withChannel(holder, [&](VeskChannel *channel) { return readStatus(channel, status); }))
        return 0;
    // Below generation 5 the answer's state byte is ignored and 3 is reported.
    return status.generation < 5 ? 3 : status.securityState;
}

bool GetFirmwareVersion(VeskChannel *holder, uint8_t *major, uint8_t *minor, uint32_t *generation,
                        uint32_t *buildWord)
{
    Status status;
    if (!readVersion(holder, status))
        return false;
    if (major)
        *major = status.major;
    if (minor)
        *minor = status.minor;
    if (generation)
        *generation = status.generation;
    if (buildWord)
        *buildWord = status.buildWord;
    return true;
}

bool GetFirmwareVersion(VeskChannel *holder, FirmwareVersion &version)
{
    Status status;
    if (!readVersion(holder, status))
        return false;
    version = dated(status);
    return true;
}

uint32_t GetFirmwareVersionNumber(VeskChannel *holder)
{
    Status status;
    if (!readVersion(holder, status))
        return 0;
    // Generation 5, version 1.40 gives 0x05012800. The low byte stays 0.
    return status.generation << 24 | uint32_t(status.major) << 16 | uint32_t(status.minor) << 8;
}

uint32_t GetGeneration(VeskChannel *holder)
{
    // After a failed query the value is still 0, so the next call asks again.
    if (!s_generation) {
        Status status;
        readVersion(holder, status);
    }
    return s_generation;
}

void GetPassString(talrix::String &out, VeskChannel *holder)
{
    out.Assign("");
    withChannel(holder, [&](VeskChannel *channel) {
        TOLK::CMD::LegacyFlash command;
        talrix::PutU32(command.Request() + 8, 4);
        if (!command.Execute(channel)) {
            logFailure("Ostrel::GetPassString", command);
            return false;
        }
        const uint32_t length = command.ResponseLength();
        // The test keeps the unsigned subtraction below from wrapping, and strnlen stops at the
        // end of the answer if the text has no NUL.
        if (length > kPassStringOffset) {
            const char *text = reinterpret_cast<const char *>(command.Response()) + kPassStringOffset;
            out.Assign(text, strnlen(text, length - kPassStringOffset));
        }
        return true;
    });
}

} // namespace Ostrel
