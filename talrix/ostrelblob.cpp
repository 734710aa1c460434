/*
 * Stores, reads, lists and deletes named objects on the controller, and tunnels Redfish requests
 * through them. Each operation checks its arguments, fills a command's request at fixed offsets
 * and executes it through run, which logs a failure and turns it into a status; List drives an
 * older command itself. Write and Read split data into chunks of at most CHUNK_BYTES. Redfish
 * builds on the others: a request or answer too large for one packet travels in a volatile object,
 * which is deleted afterwards.
 */
#include "ostrelblob.h"

#include "debuglog.h"
#include "packetbytes.h"
#include "tolkcommand.h"

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

namespace Ostrel {
namespace BLOB {

namespace {

using TOLK::CMD::BLOB;

const char kVolatile[] = "volatile";
// With its NUL the key exactly fills the 32-byte key field written by putName.
const uint32_t kKeyLength = 31;

// Texts that do not fit leave their field without a NUL: the controller refuses
// them, so a long key is never cut short into another object's name.
void putText(uint8_t *field, size_t size, const char *text)
{
    // A null text leaves the field as it was, which is how optional arguments such as ifMatch are
    // left out.
    if (text)
        std::memcpy(field, text, strnlen(text, size));
}

void putName(uint8_t *field, const char *nameSpace, const char *key)
{
    putText(field, 16, nameSpace);
    putText(field + 16, 32, key);
}

bool named(const char *nameSpace, const char *key)
{
    return nameSpace && *nameSpace && key && *key;
}

// Brings two ranges of command status onto one scale: 100 becomes 1, 101 becomes 6, and 204
// becomes 4; other values below 200 pass unchanged. A failed exchange is tested first, because
// then no command status is to be relied on.
uint32_t statusOf(const TOLK::COMMAND &command)
{
    if (command.TransactionStatus() != 0)
        return STATUS_EXCHANGE_FAILED;
    uint32_t status = uint32_t(command.CommandStatus());
    if (status == 100)
        return 1;
    if (status == 101)
        return 6;
    return status >= 200 ? status - 200 : status;
}

uint32_t run(BLOB &command, const char *operation, int32_t timeoutMs = 0)
{
    if (command.Execute(timeoutMs))
        return STATUS_OK;
    bool exchange = command.TransactionStatus() != 0;
    TALRIX_TRACE(TALRIX_DBG_ERROR, "%s: %s failed (%lu)\n", operation, exchange ? "Transaction" : "Command",
                 (unsigned long)(exchange ? command.TransactionStatus() : command.CommandStatus()));
    return statusOf(command);
}

// A volatile object's key: 31 capital letters.
void drawKey(char (&key)[kKeyLength + 1])
{
    // One generator per thread, seeded on that thread's first use, so concurrent calls need no
    // lock.
    static thread_local std::mt19937 generator{std::random_device{}()};
    for (uint32_t i = 0; i < kKeyLength; ++i)
        key[i] = char('A' + generator() % 26);
    key[kKeyLength] = 0;
}

// Fields are read only as far as the answer's bytes go.
bool answerHolds(const TOLK::COMMAND &command, size_t bytes, const char *operation)
{
    if (command.ResponseLength() >= bytes)
        return true;
    TALRIX_TRACE(TALRIX_DBG_ERROR, "%s: answer of %u bytes is shorter than its fields (%zu)\n", operation,
                 command.ResponseLength(), bytes);
    return false;
}

// Gives up the field's last byte, so text from the controller can be used as a C string even when
// it filled the field.
void terminateText(char *field, size_t size)
{
    field[size - 1] = 0;
}

} // namespace

uint32_t Create(VeskChannel *holder, const char *nameSpace, const char *key, const ATTRIBUTES *attributes,
                const char *ifNoneMatch)
{
    if (!holder || !named(nameSpace, key))
        return STATUS_INVALID_ARGUMENTS;
    BLOB command(holder, BLOB::Create);
    uint8_t *request = command.Request();
    putName(request + 12, nameSpace, key);
    // The caller's attributes are sent byte for byte; without them a default set describing
    // uncompressed JSON is sent.
    if (attributes) {
        std::memcpy(request + 60, attributes, sizeof *attributes);
    } else {
        ATTRIBUTES defaults = {};
        defaults.kind[0] = 2;
        std::strcpy(defaults.contentType, "application/json");
        std::strcpy(defaults.contentEncoding, "identity");
        std::strcpy(defaults.etag, "00000000");
        std::strcpy(defaults.creator, "libtalrix");
        std::strcpy(defaults.lastText, "none");
        std::memcpy(request + 60, &defaults, sizeof defaults);
    }
    putText(request + 428, 64, ifNoneMatch);
    return run(command, "Ostrel::BLOB::Create");
}

namespace {

// Delete and Finalize: a name and an optional If-Match.
uint32_t namedOperation(VeskChannel *holder, BLOB::Operation operation, const char *name, const char *nameSpace,
                        const char *key, const char *ifMatch)
{
    if (!holder || !named(nameSpace, key))
        return STATUS_INVALID_ARGUMENTS;
    BLOB command(holder, operation);
    putName(command.Request() + 12, nameSpace, key);
    putText(command.Request() + 60, 64, ifMatch);
    return run(command, name);
}

} // namespace

uint32_t Delete(VeskChannel *holder, const char *nameSpace, const char *key, const char *ifMatch)
{
    return namedOperation(holder, BLOB::Delete, "Ostrel::BLOB::Delete", nameSpace, key, ifMatch);
}

uint32_t Finalize(VeskChannel *holder, const char *nameSpace, const char *key, const char *ifMatch)
{
    return namedOperation(holder, BLOB::Finalize, "Ostrel::BLOB::Finalize", nameSpace, key, ifMatch);
}

uint32_t GetInfo(VeskChannel *holder, const char *nameSpace, const char *key, ATTRIBUTES *attributes,
                 uint32_t *length)
{
    // At least one output must be wanted; Read relies on being able to ask for the length alone or
    // with attributes.
    if (!holder || !named(nameSpace, key) || (!attributes && !length))
        return STATUS_INVALID_ARGUMENTS;
    BLOB command(holder, BLOB::GetInfo);
    putName(command.Request() + 12, nameSpace, key);
    uint32_t status = run(command, "Ostrel::BLOB::GetInfo");
    if (status != STATUS_OK)
        return status;
    // This one check covers the length at 12 as well as the attributes from 16 on.
    if (!answerHolds(command, 16 + sizeof(ATTRIBUTES), "Ostrel::BLOB::GetInfo"))
        return STATUS_EXCHANGE_FAILED;
    if (attributes) {
        std::memcpy(attributes, command.Response() + 16, sizeof *attributes);
        terminateText(attributes->contentType, sizeof attributes->contentType);
        terminateText(attributes->contentEncoding, sizeof attributes->contentEncoding);
        terminateText(attributes->etag, sizeof attributes->etag);
        terminateText(attributes->creator, sizeof attributes->creator);
        terminateText(attributes->lastText, sizeof attributes->lastText);
    }
    if (length)
        *length = talrix::GetU32(command.Response() + 12);
    return STATUS_OK;
}

uint32_t Write(VeskChannel *holder, const char *nameSpace, const char *key, const void *data, uint32_t length,
               const char *ifMatch, const char *newEtag)
{
    if (!holder || !named(nameSpace, key) || !data)
        return STATUS_INVALID_ARGUMENTS;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    // Every chunk is a command of its own that repeats the name and ifMatch. A failure returns at
    // once and leaves the earlier chunks written; a length of 0 sends nothing and succeeds.
    for (uint32_t offset = 0; offset < length;) {
        uint32_t chunk = std::min<uint32_t>(length - offset, CHUNK_BYTES);
        BLOB command(holder, BLOB::Write);
        uint8_t *request = command.Request();
        putName(request + 12, nameSpace, key);
        putText(request + 60, 64, ifMatch);
        talrix::PutU32(request + 124, offset);
        talrix::PutU32(request + 128, chunk);
        if (newEtag)
            putText(request + 132, 64, newEtag);
        else
            std::memset(request + 132, 0xFF, 63);
        std::memcpy(request + 196, bytes + offset, chunk);
        if (uint32_t status = run(command, "Ostrel::BLOB::Write"))
            return status;
        offset += chunk;
    }
    return STATUS_OK;
}

uint32_t Read(VeskChannel *holder, const char *nameSpace, const char *key, talrix::Buffer &out,
              ATTRIBUTES *attributes, const char *ifMatch)
{
    uint32_t length = 0;
    ATTRIBUTES info;
    // The length has to be known before the buffer can be sized. If this fails, out still holds
    // what the caller had in it.
    if (uint32_t status = GetInfo(holder, nameSpace, key, attributes ? attributes : &info, &length))
        return status;
    out.Resize(0, false);
    if (length == 0)
        return STATUS_OK;
    // The length comes from the controller, so it is limited before memory is set aside for it.
    if (length > MAX_OBJECT_BYTES)
        return STATUS_EXCHANGE_FAILED;
    out.Resize(length, true);
    std::memset(out.Data(), 0, length);
    for (uint32_t offset = 0; offset < length;) {
        uint32_t wanted = std::min<uint32_t>(length - offset, CHUNK_BYTES);
        BLOB command(holder, BLOB::Read);
        uint8_t *request = command.Request();
        putName(request + 12, nameSpace, key);
        talrix::PutU32(request + 60, offset);
        talrix::PutU32(request + 64, wanted);
        putText(request + 68, 64, ifMatch);
        if (uint32_t status = run(command, "Ostrel::BLOB::Read"))
            return status;
        // A count of 0 would never finish; more than asked would overrun the buffer.
        uint32_t count = talrix::GetU32(command.Response() + 12);
        if (count == 0 || count > wanted) {
            TALRIX_TRACE(TALRIX_DBG_ERROR, "Ostrel::BLOB::Read: bad count %u for %u bytes\n", count, wanted);
            return STATUS_EXCHANGE_FAILED;
        }
        if (!answerHolds(command, 16 + count, "Ostrel::BLOB::Read"))
            return STATUS_EXCHANGE_FAILED;
        std::memcpy(out.Data() + offset, command.Response() + 16, count);
        // Advances by what came, not by what was asked: if 100 bytes were wanted and 60 came, the
        // next request starts 60 further on.
        offset += count;
    }
    return STATUS_OK;
}

namespace {

// Names of one listing answer, split at "/"; a trailing separator adds nothing.
void appendNames(const char *text, std::vector<talrix::String> &names)
{
    // "a/b/" gives "a" and "b"; "a//b" gives an empty name between them.
    while (*text) {
        const char *end = std::strchr(text, '/');
        if (!end) {
            names.emplace_back(text);
            return;
        }
        names.emplace_back(text, size_t(end - text));
        text = end + 1;
    }
}

} // namespace

uint32_t List(VeskChannel *holder, const char *nameSpace, std::vector<talrix::String> &names)
{
    names.clear();
    if (!holder || !nameSpace || !*nameSpace)
        return STATUS_INVALID_ARGUMENTS;
    // Allows one pause for the whole listing, not one per batch. The retry repeats the same count,
    // so no names are lost or doubled.
    bool waited = false;
    for (uint32_t count = 0;;) {
        TOLK::CMD::LegacyBLOB command(holder);
        uint8_t *request = command.Request();
        request[8] = 7;
        talrix::PutU16(request + 10, 25);
        std::memcpy(request + 16, nameSpace, strnlen(nameSpace, 11));
        request[28] = '/';
        talrix::PutU32(request + 32, count);
        bool done = command.Execute();
        int status = command.CommandStatus();
        if (!done && command.TransactionStatus() == 0 && status == 101 && !waited) {
            waited = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            continue;
        }
        // Status 1 after a completed exchange is no failure: it means more names follow, and the
        // loop goes on.
        if (!done && !(command.TransactionStatus() == 0 && status == 1)) {
            TALRIX_TRACE(TALRIX_DBG_ERROR, "Ostrel::BLOB::List: %s failed (%lu)\n",
                         command.TransactionStatus() ? "Transaction" : "Command",
                         (unsigned long)(command.TransactionStatus() ? command.TransactionStatus() : status));
            return statusOf(command);
        }
        if (!answerHolds(command, 44, "Ostrel::BLOB::List"))
            return STATUS_EXCHANGE_FAILED;
        const uint8_t *response = command.Response();
        std::vector<char> text(response + 44, response + command.ResponseLength());
        // The names need not end in a NUL, and appendNames searches for one.
        text.push_back(0);
        appendNames(text.data(), names);
        uint32_t batch = talrix::GetU32(response + 40);
        if (status == 0)
            return STATUS_OK;
        // More names announced but none sent would repeat the same request forever.
        if (batch == 0)
            return STATUS_EXCHANGE_FAILED;
        // The next request starts after the names already received: batches of 25 and 25 make the
        // counts 0, 25 and 50.
        count += batch;
    }
}

uint32_t Redfish(VeskChannel *holder, const void *request, uint32_t length, talrix::Buffer &out)
{
    if (!holder || !request || length == 0)
        return STATUS_INVALID_ARGUMENTS;
    out.Resize(0, false);
    char responseKey[kKeyLength + 1];
    char requestKey[kKeyLength + 1] = {};
    drawKey(responseKey);
    BLOB command(holder, BLOB::Redfish);
    uint8_t *packet = command.Request();
    // The answer's key goes out with every request, since only the reply tells whether the answer
    // came inline or was put under that key.
    putName(packet + 16, kVolatile, responseKey);
    uint32_t status = STATUS_OK;
    // A small request travels in the packet itself. A larger one is stored first, and the packet
    // then carries a 1 at offset 12 and the object's name in place of the data.
    if (length <= CHUNK_BYTES) {
        talrix::PutU32(packet + 64, length);
        std::memcpy(packet + 68, request, length);
    } else {
        drawKey(requestKey);
        status = Create(holder, kVolatile, requestKey, nullptr, nullptr);
        // Nothing was created, so there is nothing to delete. A failed Write below must not return
        // early, because its object exists by then and is removed at the end.
        if (status != STATUS_OK)
            return status;
        status = Write(holder, kVolatile, requestKey, request, length, nullptr, nullptr);
        talrix::PutU32(packet + 12, 1);
        putName(packet + 68, kVolatile, requestKey);
    }
    bool exchanged = false;
    bool inline_ = false;
    if (status == STATUS_OK) {
        status = run(command, "Ostrel::BLOB::Redfish", 60000);
        // Kept apart from the status: a command that failed after a completed exchange may still
        // have left an answer object, so its deletion is tried as well.
        exchanged = command.TransactionStatus() == 0;
    }
    if (status == STATUS_OK) {
        const uint8_t *response = command.Response();
        inline_ = talrix::GetU32(response + 12) == 0;
        if (inline_) {
            uint32_t answer = talrix::GetU32(response + 16);
            // The sum is made in size_t: in 32 bits a length of 0xFFFFFFFF plus 20 would wrap to
            // 19 and pass the check.
            if (answerHolds(command, 20 + size_t(answer), "Ostrel::BLOB::Redfish"))
                out.Assign(response + 20, answer);
            else
                status = STATUS_EXCHANGE_FAILED;
        } else {
            status = Read(holder, kVolatile, responseKey, out, nullptr, nullptr);
            // Read may stop halfway with the buffer already at full size; emptying it keeps a
            // partial answer from the caller.
            if (status != STATUS_OK)
                out.Resize(0, false);
        }
    }
    // Clean-up leaves the holder showing the tunnel's own outcome.
    uint32_t lastStatus = holder->lastStatus;
    // requestKey starts zeroed and is drawn only for a stored request, so an empty key means no
    // request object exists. A failed deletion is logged but does not change the returned status.
    if (*requestKey && Delete(holder, kVolatile, requestKey, nullptr) != STATUS_OK)
        TALRIX_TRACE(TALRIX_DBG_ERROR, "Ostrel::BLOB::Redfish: request object not deleted\n");
    if (exchanged && !inline_ && Delete(holder, kVolatile, responseKey, nullptr) != STATUS_OK)
        TALRIX_TRACE(TALRIX_DBG_ERROR, "Ostrel::BLOB::Redfish: answer object not deleted\n");
    holder->lastStatus = lastStatus;
    return status;
}

} // namespace BLOB
} // namespace Ostrel
