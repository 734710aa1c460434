#include "ostrel.h"

#include "debuglog.h"
#include "packetbytes.h"
#include "tolkcommand.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace Ostrel {

namespace {

const uint32_t kRepositoryChunk = 2048;
// Empty answers for offset 0 before the download gives up.
const int kEmptyStartLimit = 5;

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

void resetTransfer(VeskChannel *holder)
{
    TOLK::CMD::GetOEM command;
    nameTransfer(command, "");
    if (!requestChunk(command, holder, 0))
        logFailure("Ostrel::GetFileFromRepo reset", command);
}

// True when every chunk arrived and was written.
bool download(VeskChannel *holder, const char *fileName, const char *localPath)
{
    FILE *file = nullptr;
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
        if (length > kRepositoryChunk || 40 + length > command.ResponseLength()) {
            TALRIX_TRACE(TALRIX_DBG_ERROR, "Ostrel::GetFileFromRepo: chunk of %u bytes in an answer of %u\n", length,
                         command.ResponseLength());
            break;
        }
        if (!file && !(file = std::fopen(localPath, "wbe"))) {
            TALRIX_TRACE(TALRIX_DBG_ERROR, "Ostrel::GetFileFromRepo: cannot open the local file\n");
            break;
        }
        if (std::fwrite(command.Response() + 40, 1, length, file) != length) {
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
    if (file && std::fclose(file) != 0)
        complete = false;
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
    status.generation = model < 4 ? 1 : model == 4 ? 2 : model == 5 ? 3 : generation ? generation : 3;
    status.minor = response[16];
    status.major = response[17];
    status.buildWord = talrix::GetU32(response + 18);
    status.buildDate = talrix::GetU16(response + 20);
    status.securityState = response[72];
    return true;
}

// The version with its build date, all zero when the build word is.
FirmwareVersion dated(const Status &status)
{
    FirmwareVersion version = {status.generation, status.major, status.minor, 0, 0, 0};
    if (status.buildWord != 0) {
        version.year = 1990 + (status.buildDate >> 10);
        version.month = (status.buildDate >> 6) & 0xF;
        version.day = (status.buildDate >> 1) & 0x1F;
    }
    return version;
}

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
    return status.generation << 24 | uint32_t(status.major) << 16 | uint32_t(status.minor) << 8;
}

uint32_t GetGeneration(VeskChannel *holder)
{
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
        if (length > kPassStringOffset) {
            const char *text = reinterpret_cast<const char *>(command.Response()) + kPassStringOffset;
            out.Assign(text, strnlen(text, length - kPassStringOffset));
        }
        return true;
    });
}

} // namespace Ostrel
