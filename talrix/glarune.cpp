/*
 * Client for a service reached over a Vesk channel: it registers feeders, describes and filters
 * their data, logs records, and works with the service's files and directories. An operation fills
 * a fixed 1008-byte Request and passes it to ExecuteGlaruneRequest, which trades it for a 592-byte
 * response under the client lock; small helpers then pick the result out of the response. The
 * channel is shared and counted: InitGlaruneLibrary must come first, and the
 * TerminateGlaruneLibrary call that brings the count to zero closes it. Without a channel the
 * operations return -1.
 */
#include "glarune.h"

#include "debuglog.h"
#include "packetbytes.h"
#include "vesk.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>

namespace {

const size_t kRequestBytes = 1008;
// Just enough for the largest file read: 512 data bytes from offset 80 end at 592.
const size_t kResponseBytes = 592;
// Descriptors are sent whole: the 980 bytes after the fixed fields take ten of them, so the limit
// is 960 bytes.
const int kDescriptorBytes = 96;
// Room after the fixed fields of a request.
const int kMaxDescriptorBytes = (kRequestBytes - 28) / kDescriptorBytes * kDescriptorBytes;
// 980 bytes hold 245 entries of four bytes.
const int kMaxFilterEntries = (kRequestBytes - 28) / 4;
// Log data starts at offset 32, behind the instance and field numbers, which leaves 976 bytes.
const int kMaxDataBytes = kRequestBytes - 32;
// Added by the array registration itself; validFeeder refuses it from callers.
const uint32_t kArrayFlag = 0x08000000;

enum Feeder : uint32_t {
    FeederRegister = 1,
    FeederUnregister = 2,
    FeederSetCode = 3,
    FeederDescribe = 4,
    FeederFilter = 5,
    FeederLog = 6,
    FeederLogArray = 7,
    FeederLogInstanceField = 8,
    FeederLogInstance = 9,
    FeederLogStatic = 11,
    FeederAllocateClass = 13,
};

// Sent at offset 8. Operation numbers repeat between the groups: 3 is FeederSetCode in one and
// FileRead in the other.
enum Group : uint32_t {
    GroupFiles = 1,
    GroupFeeders = 2,
};

enum File : uint32_t {
    FileOpen = 1,
    FileClose = 2,
    FileRead = 3,
    FileWrite = 4,
    FileSeek = 5,
    FileDelete = 6,
    DirOpen = 7,
    DirRead = 8,
    DirClose = 9,
    DirChange = 10,
    FileSize = 11,
    DirRewind = 12,
};

// The file service moves at most this many bytes a call.
const int kMaxFileChunk = 512;
const size_t kFileDataOffset = 80;
// ReadGlaruneDir copies this much, so the caller's entry needs at least 72 bytes.
const size_t kDirEntryBytes = 72;
// Lets callers tell the absence of an entry from -1, a failed exchange.
const int kNoDirEntry = -3;
const int kSeekOrigins = 3;
// The longest file name and open mode the request's fields hold with their terminating zero.
const size_t kNameMost = 31;
const size_t kModeMost = 7;
// A directory name is copied with up to 63 characters and cut by a zero at packet offset 55.
const size_t kDirNameOffset = 16;
const size_t kDirNameField = 64;
const size_t kDirNameCut = 55;

struct Client {
    std::atomic<int> initCount{0};
    std::recursive_mutex lock;
    HCHANNEL channel = nullptr;
    // Atomic because requests are built before the lock is taken.
    std::atomic<uint16_t> sequence{0};
};

Client s_client;

struct Request {
    uint8_t bytes[kRequestBytes];

    explicit Request(uint32_t operation, uint32_t group = GroupFeeders)
    {
        // Unused fields go out as zero, and the texts copied later rely on these zeros for their
        // terminators.
        std::memset(bytes, 0, sizeof bytes);
        talrix::PutU16(bytes, kRequestBytes);
        // Numbers start at 1 and wrap from 65535 to 0.
        talrix::PutU16(bytes + 2, uint16_t(s_client.sequence.fetch_add(1) + 1));
        bytes[6] = 17;
        talrix::PutU32(bytes + 8, group);
        talrix::PutU32(bytes + 12, operation);
    }
    void putU32(size_t offset, uint32_t value) { talrix::PutU32(bytes + offset, value); }
    // At most 31 characters, always zero-terminated.
    void putName(size_t offset, const char *name) { putText(offset, name, kNameMost); }
    // Copies no terminator, so the field must be one byte longer than most and still zeroed.
    void putText(size_t offset, const char *text, size_t most) { std::memcpy(bytes + offset, text, strnlen(text, most)); }
    void putDirectoryName(const char *name)
    {
        putText(kDirNameOffset, name, kDirNameField - 1);
        // Leaves 39 characters before the zero, offsets 16 to 54. The directory handle field at 80
        // lies beyond the copied text.
        bytes[kDirNameCut] = 0;
    }
};

// Sends the request and, if the channel then asks for a reset, resets it and tries once more. True
// means that response was filled by a successful exchange; it says nothing about the result code
// inside.
bool ExecuteGlaruneRequest(const Request &request, uint8_t *response)
{
    // Held over the exchange, the reset and the repeat, so no other thread uses the channel in
    // between or closes it.
    std::lock_guard<std::recursive_mutex> guard(s_client.lock);
    if (!s_client.channel)
        return false;
    int result = VeskPacketExchange(s_client.channel, request.bytes, response, kResponseBytes);
    if (result == 0)
        return true;
    if (!VeskNeedsReset(s_client.channel)) {
        TALRIX_TRACE(TALRIX_DBG_ERROR, "ExecuteGlaruneRequest: VeskPacketExchange failed (%d)\n", result);
        return false;
    }
    TALRIX_TRACE(TALRIX_DBG_DETAIL, "ExecuteGlaruneRequest: Attempting to reset channel\n");
    if ((result = VeskReset(s_client.channel)) != 0) {
        TALRIX_TRACE(TALRIX_DBG_ERROR, "ExecuteGlaruneRequest: VeskReset failed (%d)\n", result);
        return false;
    }
    // Sends the same bytes again, including the sequence number.
    if ((result = VeskPacketExchange(s_client.channel, request.bytes, response, kResponseBytes)) != 0) {
        TALRIX_TRACE(TALRIX_DBG_ERROR, "ExecuteGlaruneRequest: VeskPacketExchange failed again (%d)\n", result);
        return false;
    }
    TALRIX_TRACE(TALRIX_DBG_DETAIL, "ExecuteGlaruneRequest: VeskPacketExchange worked after reset\n");
    return true;
}

// Traces the refusal and returns -1, so a check can end with a single return. Nothing is sent.
int refused(const char *function)
{
    TALRIX_TRACE(TALRIX_DBG_PARAM, "%s: Invalid parameter\n", function);
    return -1;
}

// The answer into response; false, with the trace, when the exchange failed.
bool exchange(const char *function, const Request &request, uint8_t *response)
{
    if (ExecuteGlaruneRequest(request, response))
        return true;
    TALRIX_TRACE(TALRIX_DBG_ERROR, "%s: failed (-1)\n", function);
    return false;
}

// The answer's field at offset (the result at 8 for most operations), or -1.
int send(const char *function, const Request &request, size_t offset = 8)
{
    // The field is returned as it stands, so a service result of -1 looks the same as a failed
    // exchange.
    uint8_t response[kResponseBytes] = {};
    return exchange(function, request, response) ? int(talrix::GetU32(response + offset)) : -1;
}

// A field of the answer when its return code at 8 is 0, else -1.
int sendChecked(const char *function, const Request &request, size_t offset)
{
    uint8_t response[kResponseBytes] = {};
    // The return code is tested first because the other field is taken as valid only when it is 0.
    if (!exchange(function, request, response) || talrix::GetU32(response + 8) != 0)
        return -1;
    return int(talrix::GetU32(response + offset));
}

// A text that its field would cut is refused: the cut name may be another file's.
bool fits(const char *text, size_t most)
{
    // Looks one character past the limit, so a name of 31 characters passes and one of 32 is
    // refused without reading further.
    return text && strnlen(text, most + 1) <= most;
}

// File operations carry their handle at offset 20, directory operations at 80.
Request fileRequest(File operation, uint32_t handle)
{
    Request request(operation, GroupFiles);
    request.putU32(20, handle);
    return request;
}

// The name fills offsets 24 to 55, leaving 60 free for the open mode.
Request namedFileRequest(File operation, const char *name)
{
    Request request(operation, GroupFiles);
    request.putName(24, name);
    return request;
}

Request directoryRequest(File operation, uint32_t handle)
{
    Request request(operation, GroupFiles);
    request.putU32(80, handle);
    return request;
}

// 0 once the exchange succeeded; the answer is not read.
int sendUnread(const char *function, const Request &request)
{
    uint8_t response[kResponseBytes] = {};
    return exchange(function, request, response) ? 0 : -1;
}

// The kind tells the service what is described: 1 a class, 2 a code, 3 a field. The size must be a
// multiple of 96 from 96 to 960, which keeps the copy inside the request.
int describe(const char *function, int handle, uint32_t kind, int size, const void *descriptors)
{
    if (!handle || !descriptors || size < kDescriptorBytes || size % kDescriptorBytes || size > kMaxDescriptorBytes)
        return refused(function);
    Request request(FeederDescribe);
    request.putU32(16, uint32_t(handle));
    request.putU32(20, kind);
    request.putU32(24, uint32_t(size));
    std::memcpy(request.bytes + 28, descriptors, size_t(size));
    return send(function, request);
}

// Shared by the logging calls, which differ in operation number and in whether they use instance
// and field; those that do not pass 0. An empty record may have null data.
int logData(const char *function, uint32_t operation, int handle, int instance, int field, const void *data,
            int size)
{
    if (!handle || instance < 0 || field < 0 || size < 0 || size > kMaxDataBytes || (!data && size))
        return refused(function);
    Request request(operation);
    request.putU32(16, uint32_t(handle));
    request.putU32(20, uint32_t(size));
    request.putU32(24, uint32_t(instance));
    request.putU32(28, uint32_t(field));
    if (size)
        std::memcpy(request.bytes + 32, data, size_t(size));
    return send(function, request);
}

int registerFeeder(const char *function, const char *name, int classNumber, uint32_t flags, int recordSize,
                   int count, int *handle)
{
    Request request(FeederRegister);
    request.putName(16, name);
    request.putU32(48, uint32_t(classNumber));
    request.putU32(52, flags);
    request.putU32(56, uint32_t(recordSize));
    request.putU32(60, uint32_t(count));
    uint8_t response[kResponseBytes] = {};
    // The handle is written after any completed exchange, even if the service reports an error, so
    // callers must look at the return value before using it.
    if (!exchange(function, request, response))
        return -1;
    *handle = int(talrix::GetU32(response + 12));
    return int(talrix::GetU32(response + 8));
}

bool validFeeder(const char *name, int classNumber, uint32_t flags, int recordSize, int *handle)
{
    return name && classNumber >= 1 && classNumber <= 255 && recordSize > 0 && handle && !(flags & kArrayFlag);
}

} // namespace

// Returns 1 when a channel is open, else 0. The count rises even if VeskCreate fails, so a failed
// call also has to be matched by TerminateGlaruneLibrary before another attempt is made.
int InitGlaruneLibrary()
{
    std::lock_guard<std::recursive_mutex> guard(s_client.lock);
    // The first caller creates the channel; later ones share it.
    if (s_client.initCount.fetch_add(1) == 0) {
        VeskInitialize(nullptr);
        if (int result = VeskCreate(&s_client.channel))
            TALRIX_TRACE(TALRIX_DBG_ERROR, "InitGlaruneLibrary: VeskCreate failed (%d)\n", result);
    }
    return s_client.channel ? 1 : 0;
}

void TerminateGlaruneLibrary()
{
    std::lock_guard<std::recursive_mutex> guard(s_client.lock);
    int previous = s_client.initCount.fetch_sub(1);
    if (previous <= 0) {
        // Puts the count back to what it was, so a surplus call does not disturb the next
        // InitGlaruneLibrary.
        s_client.initCount.fetch_add(1);
        TALRIX_TRACE(TALRIX_DBG_ERROR, "TerminateGlaruneLibrary: Negative init count!\n");
        return;
    }
    if (previous > 1)
        return;
    if (s_client.channel)
        VeskClose(s_client.channel);
    // Cleared under the lock, so later requests fail in ExecuteGlaruneRequest instead of using a
    // closed channel.
    s_client.channel = nullptr;
    VeskTerminate();
}

int AllocateGlaruneClass(const char *className)
{
    if (!className)
        return refused("AllocateGlaruneClass");
    Request request(FeederAllocateClass);
    // The class name sits at 20 here, while a feeder's name sits at 16.
    request.putName(20, className);
    return send("AllocateGlaruneClass", request);
}

int RegisterGlaruneFeeder(const char *feederName, int classNumber, uint32_t flags, int recordSize, int *handle)
{
    if (!validFeeder(feederName, classNumber, flags, recordSize, handle))
        return refused("RegisterGlaruneFeeder");
    return registerFeeder("RegisterGlaruneFeeder", feederName, classNumber, flags, recordSize, 0, handle);
}

// Differs from the plain registration in the array flag and in a positive count, which the plain
// one sends as 0.
int RegisterGlaruneArrayFeeder(const char *feederName, int classNumber, uint32_t flags, int recordSize, int count,
                               int *handle)
{
    if (!validFeeder(feederName, classNumber, flags, recordSize, handle) || count <= 0)
        return refused("RegisterGlaruneArrayFeeder");
    return registerFeeder("RegisterGlaruneArrayFeeder", feederName, classNumber, flags | kArrayFlag, recordSize,
                          count, handle);
}

int UnregisterGlaruneFeeder(int handle)
{
    if (!handle)
        return refused("UnregisterGlaruneFeeder");
    Request request(FeederUnregister);
    request.putU32(16, uint32_t(handle));
    return send("UnregisterGlaruneFeeder", request);
}

int SetGlaruneFeederCode(int handle, int code)
{
    if (!handle || code < 0 || code >= 256)
        return refused("SetGlaruneFeederCode");
    Request request(FeederSetCode);
    request.putU32(16, uint32_t(handle));
    request.putU32(20, 2);
    request.putU32(28, uint32_t(code));
    return send("SetGlaruneFeederCode", request);
}

int DescribeGlaruneClass(int handle, int size, const void *descriptors)
{
    return describe("DescribeGlaruneClass", handle, 1, size, descriptors);
}

int DescribeGlaruneCode(int handle, int size, const void *descriptors)
{
    return describe("DescribeGlaruneCode", handle, 2, size, descriptors);
}

int DescribeGlaruneField(int handle, int size, const void *descriptors)
{
    return describe("DescribeGlaruneField", handle, 3, size, descriptors);
}

int SetGlaruneFilter(int handle, int type, int count, const uint32_t *entries)
{
    // The upper bound of 245 keeps the loop below within the request: the last entry then ends at
    // 28 + 980 = 1008.
    if (!handle || count < 0 || count > kMaxFilterEntries || (count && !entries))
        return refused("SetGlaruneFilter");
    Request request(FeederFilter);
    request.putU32(16, uint32_t(handle));
    request.putU32(20, uint32_t(type));
    request.putU32(24, uint32_t(count));
    for (int i = 0; i < count; ++i)
        request.putU32(28 + 4 * size_t(i), entries[i]);
    return send("SetGlaruneFilter", request);
}

int LogGlaruneText(int handle, const char *text)
{
    if (!text)
        return refused("LogGlaruneText");
    // The terminating zero is sent too. A text of 975 characters makes 976 bytes and fits; a
    // longer one gives 977 and is refused by logData, not cut.
    size_t length = strnlen(text, kMaxDataBytes);
    return logData("LogGlaruneText", FeederLog, handle, 0, 0, text, int(length + 1));
}

int LogGlaruneData(int handle, const void *data, int size)
{
    return logData("LogGlaruneData", FeederLog, handle, 0, 0, data, size);
}

int LogGlaruneDataArray(int handle, const void *data, int size)
{
    return logData("LogGlaruneDataArray", FeederLogArray, handle, 0, 0, data, size);
}

int LogGlaruneDataInstance(int handle, int instance, const void *data, int size)
{
    return logData("LogGlaruneDataInstance", FeederLogInstance, handle, instance, 0, data, size);
}

int LogGlaruneDataInstanceField(int handle, int instance, int field, const void *data, int size)
{
    return logData("LogGlaruneDataInstanceField", FeederLogInstanceField, handle, instance, field, data, size);
}

int LogGlaruneDataStatic(int handle, const void *data, int size)
{
    return logData("LogGlaruneDataStatic", FeederLogStatic, handle, 0, 0, data, size);
}

// Both texts must fit their fields whole. The handle comes from offset 20 of the answer, and -1
// stands for a refused open as well as a failed exchange.
int OpenGlaruneFile(const char *name, const char *mode)
{
    if (!fits(name, kNameMost) || !fits(mode, kModeMost))
        return refused("OpenGlaruneFile");
    Request request = namedFileRequest(FileOpen, name);
    request.putText(60, mode, kModeMost);
    return sendChecked("OpenGlaruneFile", request, 20);
}

int CloseGlaruneFile(int handle)
{
    return send("CloseGlaruneFile", fileRequest(FileClose, uint32_t(handle)));
}

// One call is one exchange, so a caller that wants more than 512 bytes has to loop. Zero means
// that the service delivered no data.
long ReadGlaruneFile(int handle, void *buffer, long length)
{
    if (!handle || !buffer || length <= 0)
        return refused("ReadGlaruneFile");
    // A request for 2000 bytes asks for 512.
    const uint32_t asked = uint32_t(std::min<long>(length, kMaxFileChunk));
    Request request = fileRequest(FileRead, uint32_t(handle));
    request.putU32(68, asked);
    uint8_t response[kResponseBytes] = {};
    // A refused read is no end of file.
    if (!exchange("ReadGlaruneFile", request, response) || talrix::GetU32(response + 8) != 0)
        return -1;
    // Never more than was asked for, whatever the answer says.
    const uint32_t copied = std::min(talrix::GetU32(response + 16), asked);
    std::memcpy(buffer, response + kFileDataOffset, copied);
    return long(copied);
}

// Returns how many bytes the service took, which may be fewer than length: of 2000 bytes at most
// 512 are sent, and the caller continues from there.
long WriteGlaruneFile(int handle, const void *buffer, long length)
{
    if (!handle || !buffer || length <= 0)
        return refused("WriteGlaruneFile");
    const uint32_t sent = uint32_t(std::min<long>(length, kMaxFileChunk));
    Request request = fileRequest(FileWrite, uint32_t(handle));
    request.putU32(68, sent);
    std::memcpy(request.bytes + kFileDataOffset, buffer, sent);
    // A refused write wrote nothing: -1, not 0, so that no writer retries it for ever.
    return sendChecked("WriteGlaruneFile", request, 16);
}

long SeekGlaruneFile(int handle, long offset, int origin)
{
    // An offset its signed 32-bit field would cut is refused: the cut one is another position.
    if (!handle || origin < 0 || origin >= kSeekOrigins || offset < std::numeric_limits<int32_t>::min() ||
        offset > std::numeric_limits<int32_t>::max())
        return refused("SeekGlaruneFile");
    // The handle stays at 20, with the offset at 72 and the origin at 76.
    Request request = fileRequest(FileSeek, uint32_t(handle));
    request.putU32(72, uint32_t(offset));
    request.putU32(76, uint32_t(origin));
    // The answer is a signed position; a refused seek has none.
    const int position = send("SeekGlaruneFile", request);
    // Folds every negative answer into -1.
    return position < 0 ? -1 : position;
}

int DeleteGlaruneFile(const char *name)
{
    if (!fits(name, kNameMost))
        return refused("DeleteGlaruneFile");
    return send("DeleteGlaruneFile", namedFileRequest(FileDelete, name));
}

long GetGlaruneFileSize(const char *name)
{
    if (!fits(name, kNameMost))
        return refused("GetGlaruneFileSize");
    // The size is read from offset 68 of the answer.
    return sendChecked("GetGlaruneFileSize", namedFileRequest(FileSize, name), 68);
}

// A directory answer carries its handle at 80, the offset where later requests send it back.
int OpenGlaruneDir(const char *name)
{
    if (!name)
        return refused("OpenGlaruneDir");
    Request request(DirOpen, GroupFiles);
    request.putDirectoryName(name);
    return send("OpenGlaruneDir", request, 80);
}

int ReadGlaruneDir(int handle, void *entry)
{
    if (!entry)
        return refused("ReadGlaruneDir");
    uint8_t response[kResponseBytes] = {};
    if (!exchange("ReadGlaruneDir", directoryRequest(DirRead, uint32_t(handle)), response))
        return -1;
    // Zero at 84 means that no entry came back; the caller's buffer is then left untouched.
    if (!talrix::GetU32(response + 84))
        return kNoDirEntry;
    std::memcpy(entry, response + 88, kDirEntryBytes);
    // The service's own result, passed on once an entry has been copied.
    return int(talrix::GetU32(response + 8));
}

// Zero here and in the two functions below means that the exchange went through, not that the
// service accepted the operation.
int RewindGlaruneDir(int handle)
{
    return sendUnread("RewindGlaruneDir", directoryRequest(DirRewind, uint32_t(handle)));
}

int CloseGlaruneDir(int handle)
{
    return sendUnread("CloseGlaruneDir", directoryRequest(DirClose, uint32_t(handle)));
}

// Takes a name rather than a handle, placed and cut as in OpenGlaruneDir.
int ChangeGlaruneDir(const char *name)
{
    if (!name)
        return refused("ChangeGlaruneDir");
    Request request(DirChange, GroupFiles);
    request.putDirectoryName(name);
    return sendUnread("ChangeGlaruneDir", request);
}
