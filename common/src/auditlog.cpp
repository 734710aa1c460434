// <syslog.h> defines LOG_INFO and LOG_DEBUG as macros, which would replace the logger's levels.
#include <syslog.h>
namespace {
// Taken while LOG_INFO is still the syslog macro; after the #undef below, the same name means the
// logger's own level.
const int kSyslogPriority = LOG_INFO;
}
#undef LOG_INFO
#undef LOG_DEBUG

#include "auditlog.h"

#include "glaruneclient.h"
#include "global.h"
#include "logger.h"

#include <cstring>
#include <iterator>

namespace {
const char kFeederName[] = "Tamsel";
const unsigned int kFeederFlags = 0x2000000;
const int kRecordSize = 976;
const int kDescriptorSize = 96;
// A name fills bytes 8 to 94 of the 96-byte descriptor, so byte 95 stays zero and even a name cut
// to size ends in a NUL.
const int kNameSize = 87;
const int kUnknownHandle = 5;
// Pieces are at most this less the GUID's length, so a record with its header, GUID and NULs fits 976 bytes.
const int kPieceBudget = 971;

struct FieldSpec
{
    int type;
    int size;
    const char *name;
};

// The order must match what logRecord writes: two flag bytes, the GUID with its NUL, then the text
// with its NUL. Event records have no flag bytes.
const FieldSpec kLogFields[] = {
    {2, 2, "Installation Flags"},
    {1, 0, "Installation GUID"},
    {1, 0, "Installation Data"},
};
const FieldSpec kEventFields[] = {
    {1, 0, "Installation GUID"},
    {1, 0, "Event Data"},
};

// Must agree with chooseRecord: these are the codes it gives in Log mode, whose records begin with
// the two flag bytes that only kLogFields describes.
bool isLogCode(int code)
{
    return code == 1 || code == 6 || code == 7 || code == 8;
}

void putName(QByteArray &descriptor, const QByteArray &name)
{
    // The area is cleared first because a field descriptor starts as a copy of the code's: "Event
    // Data" written over "Tamsel Warning Event" would otherwise read "Event Dataning Event".
    std::memset(descriptor.data() + 8, 0, kNameSize);
    std::memcpy(descriptor.data() + 8, name.constData(), qMin(name.size(), kNameSize));
}

const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

// Pieces of at most `limit` UTF-8 bytes, never cutting a character; an empty text is one piece.
QList<QByteArray> splitUtf8(const QByteArray &text, int limit)
{
    QList<QByteArray> pieces;
    int pos = 0;
    do {
        int length = qMin(limit, text.size() - pos);
        // A byte of the form 10xxxxxx continues a character, so a cut in front of one moves back.
        // With limit 4, the five bytes of "abcé" become "abc" and "é". The limit must hold a whole
        // character, up to four bytes, or pos would not advance.
        while (pos + length < text.size() && (static_cast<uchar>(text.at(pos + length)) & 0xC0) == 0x80)
            --length;
        pieces << text.mid(pos, length);
        pos += length;
    } while (pos < text.size());
    return pieces;
}
}

CAuditLog::CAuditLog()
{
    initialize();
}

CAuditLog::~CAuditLog()
{
    cleanup();
}

bool CAuditLog::isReady() const
{
    return m_ready;
}

// Runs at construction, and again from logEvent and sendBuffer when m_ready is false. Rebuilding
// the table clears the described flags, so each code is described anew before its next record.
void CAuditLog::initialize()
{
    openlog("auditLog", LOG_PID | LOG_CONS | LOG_NDELAY, LOG_LOCAL1);
    // A row holds severity, name, code and the described flag. initData searches by code, so the
    // codes must stay distinct and cover each nonzero one that chooseRecord returns.
    m_initData = {{
        {1, QStringLiteral("Tamsel Critical Event"), 4, false},
        {2, QStringLiteral("Tamsel Warning Event"), 3, false},
        {3, QStringLiteral("Tamsel Information Logs"), 2, false},
        {5, QStringLiteral("Tamsel Component Installation Logs"), 1, false},
        {5, QStringLiteral("Tamsel OnDemand Logs"), 6, false},
        {5, QStringLiteral("Tamsel Service Logs"), 7, false},
        {5, QStringLiteral("Tamsel Installer Logs"), 8, false},
    }};
    initFeeders();
}

// A failure at any step leaves m_ready false, which makes the next request for the recorder try
// the start again.
void CAuditLog::initFeeders()
{
    if (!initLibrary()) {
        TLOG(LOG_INFO, QStringLiteral("InitGlaruneLibrary failed"));
        TLOG(LOG_ERROR, QStringLiteral("Initialize glarune lib failed"));
        return;
    }
    if (allocateClass() && registerFeeder())
        m_ready = true;
}

bool CAuditLog::initLibrary()
{
    // One library reference per audit log, however often it re-initialises.
    if (m_client)
        return true;
    CGlaruneClient *client = CGlaruneClient::instance();
    if (!client)
        return false;
    if (!client->InitGlaruneLibrary()) {
        // The failed start still took a reference; without giving it back no later start could open the channel.
        client->TerminateGlaruneLibrary();
        return false;
    }
    m_client = client;
    return true;
}

bool CAuditLog::allocateClass()
{
    m_classNumber = m_client->AllocateGlaruneClass(kFeederName);
    if (m_classNumber != -1)
        return true;
    TLOG(LOG_INFO, QStringLiteral("AllocateGlaruneClass failed"));
    TLOG(LOG_ERROR, QStringLiteral("UlvaanTamsel Allocation class Failed"));
    return false;
}

bool CAuditLog::registerFeeder()
{
    const int result =
        m_client->RegisterGlaruneFeeder(kFeederName, m_classNumber, kFeederFlags, kRecordSize, m_feederHandle);
    if (result == 0) {
        // A new registration has no code set yet.
        m_currentCode = 0;
        return true;
    }
    TLOG(LOG_INFO, QStringLiteral("RegisterGlaruneFeeder failed %1").arg(result));
    TLOG(LOG_INFO, QStringLiteral("Feeder Registration failed %1").arg(m_feederHandle));
    return false;
}

bool CAuditLog::describeCode(GlaruneInitData &data)
{
    // The chain stops at the first failure. Clearing m_ready then is how logEvent tells a failed
    // description, worth a restart, from a record that was merely refused.
    data.described = uploadCodeDescriptor(data) && uploadFieldDescriptors(data) && setFeederCode(data);
    if (!data.described) {
        m_ready = false;
        TLOG(LOG_WARN, QStringLiteral("Describe code failed."));
    }
    return data.described;
}

// Common start of code and field descriptors. Only the low four bits of the severity are kept,
// because a field descriptor puts its type into the high four of the same byte.
QByteArray CAuditLog::codeDescriptor(const GlaruneInitData &data) const
{
    QByteArray descriptor(kDescriptorSize, '\0');
    descriptor[0] = char(0x84);
    descriptor[1] = char(m_classNumber);
    descriptor[2] = char(data.code);
    descriptor[4] = char(data.severity & 0x0F);
    descriptor[6] = char(0x01);
    putName(descriptor, data.name.toUtf8());
    return descriptor;
}

bool CAuditLog::uploadCodeDescriptor(const GlaruneInitData &data)
{
    // The temporary descriptor lives until the end of this full expression, so the pointer from
    // bytes() stays valid during the call.
    const int result = m_client->DescribeGlaruneCode(m_feederHandle, kDescriptorSize, bytes(codeDescriptor(data)));
    if (result == 0)
        return true;
    TLOG(LOG_INFO, QStringLiteral("DescribeGlaruneCode failed %1").arg(result));
    return false;
}

bool CAuditLog::uploadFieldDescriptors(const GlaruneInitData &data)
{
    const bool log = isLogCode(data.code);
    const FieldSpec *fields = log ? kLogFields : kEventFields;
    const int count = log ? int(std::size(kLogFields)) : int(std::size(kEventFields));
    for (int index = 0; index < count; ++index) {
        QByteArray descriptor = codeDescriptor(data);
        descriptor[0] = char(0x8C);
        descriptor[3] = char(index);
        // Type above, severity below: for code 1 with severity 5, the flags field of type 2 gives
        // 0x25 and the text fields of type 1 give 0x15.
        descriptor[4] = char((data.severity & 0x0F) | (fields[index].type << 4));
        descriptor[5] = char(fields[index].size);
        putName(descriptor, QByteArray(fields[index].name));
        if (!UploadFieldDescriptor(descriptor))
            return false;
    }
    return true;
}

// On result 5 it allocates a class, registers again and repeats the upload once with the new
// handle. If no class can be had, the result is still 5 and is logged below as the failure.
bool CAuditLog::UploadFieldDescriptor(const QByteArray &descriptor)
{
    int result = m_client->DescribeGlaruneField(m_feederHandle, kDescriptorSize, bytes(descriptor));
    if (result == kUnknownHandle) {
        TLOG(LOG_INFO, QStringLiteral("UploadFieldDescriptor: Invalid handle; calling InitFeeders"));
        m_feederHandle = -1;
        if (allocateClass()) {
            if (!registerFeeder())
                return false;
            result = m_client->DescribeGlaruneField(m_feederHandle, kDescriptorSize, bytes(descriptor));
        }
    }
    if (result == 0)
        return true;
    TLOG(LOG_INFO, QStringLiteral("UploadFieldDescriptor: DescribeGlaruneField failed %1").arg(result));
    return false;
}

bool CAuditLog::setFeederCode(const GlaruneInitData &data)
{
    const int result = m_client->SetGlaruneFeederCode(m_feederHandle, data.code);
    if (result == 0) {
        m_currentCode = data.code;
        return true;
    }
    TLOG(LOG_INFO, QStringLiteral("SetGlaruneFeederCode failed %1").arg(result));
    return false;
}

CAuditLog::GlaruneInitData &CAuditLog::initData(int code)
{
    for (GlaruneInitData &data : m_initData) {
        if (data.code == code)
            return data;
    }
    // Getting here is undefined behaviour, so the code must be in the table; logRecord filters out
    // 0 before it calls.
    Q_UNREACHABLE();
}

// Gives 1 for the first piece, 2 for a middle one and 3 for the last. The last is tested first, so
// a text of a single piece gets 3, not 1.
int CAuditLog::chunkPosition(int index, int count)
{
    if (index == count)
        return 3;
    return index == 1 ? 1 : 2;
}

// The number is a result code in Event mode but an audit type in Log mode: 1 leads to code 3 as an
// event and to code 1 as a log.
CAuditLog::RecordChoice CAuditLog::chooseRecord(int codeOrType, Mode mode)
{
    if (mode == Mode::Event) {
        if (codeOrType == 0)
            return {2, "success"};
        if (codeOrType < 0)
            return {4, "failure"};
        if (codeOrType == 1)
            return {3, "non-critical"};
        if (codeOrType == 2)
            return {2, "information"};
        // Results above 2 get code 0, for which logRecord sends nothing and returns 1.
        return {0, nullptr};
    }
    switch (codeOrType) {
    case 1:
        return {1, "component configuration log"};
    case 7:
        return CGlobal::isServiceMode() ? RecordChoice{7, "service log"} : RecordChoice{6, "onDemand log"};
    case 8:
        return {8, "Installer log"};
    default:
        return {1, "Installation log"};
    }
}

int CAuditLog::logRecord(int codeOrType, const QByteArray &piece, int index, int count, Mode mode)
{
    QByteArray record;
    // Only log records begin with flag bytes: a zero, then the position of the piece in its text.
    if (mode == Mode::Log) {
        record.append('\0');
        record.append(char(chunkPosition(index, count)));
    }
    record.append(m_guid.toUtf8()).append('\0').append(piece).append('\0');

    const RecordChoice choice = chooseRecord(codeOrType, mode);
    // Stays 1 unless the recorder answers, so a code that cannot be described or set counts as a
    // failure.
    int result = 1;
    if (choice.code != 0) {
        GlaruneInitData &data = initData(choice.code);
        if (!data.described && !describeCode(data))
            TLOG(LOG_INFO, QStringLiteral("Registering Tamsel Code Type for %1, failed")
                               .arg(QLatin1String(choice.purpose)));
        // The recorder files a record under the code set last: set the record's own first.
        else if (m_currentCode == data.code || setFeederCode(data))
            result = m_client->LogGlaruneData(m_feederHandle, bytes(record), record.size());
    }
    if (result != 0)
        TLOG(LOG_INFO, QStringLiteral("Failed to Logged the Message to Glarune with error code %1").arg(result));
    return result;
}

bool CAuditLog::splitAndLog(int codeOrType, const QString &text, const QString &component, bool withSuffix,
                            Mode mode)
{
    const QString content = withSuffix ? component + resultSuffix(codeOrType) : text;
    // Each record repeats the GUID, so its UTF-8 length comes off the budget: a GUID of 36 bytes
    // leaves 935 for the piece.
    const QList<QByteArray> pieces = splitUtf8(content.toUtf8(), kPieceBudget - m_guid.toUtf8().size());
    // Every piece goes out; the text counts as recorded only when the recorder took all of them.
    bool allAccepted = true;
    for (int i = 0; i < pieces.size(); ++i) {
        const int result = logRecord(codeOrType, pieces.at(i), i + 1, pieces.size(), mode);
        TLOG(LOG_INFO, QStringLiteral("The return code from Glarune is: %1").arg(result));
        allAccepted = allAccepted && result == 0;
    }
    return allAccepted;
}

QString CAuditLog::resultSuffix(int resultCode)
{
    if (resultCode < 0)
        return QStringLiteral(" Installation Failed");
    switch (resultCode) {
    case 0:
        return QStringLiteral(" Installation Success");
    case 1:
        return QStringLiteral(" Installation Success, Reboot Required");
    case 2:
        return QStringLiteral(" Installation not needed, Upto Date");
    default:
        return QString();
    }
}

bool CAuditLog::logEvent(const QString &message, int resultCode, const QString &component, bool installResult,
                         int channelMask, int codeType)
{
    Q_UNUSED(codeType);
    // Bit 1 is syslog, bit 2 the recorder. The return value speaks for the recorder alone: mask 1
    // writes to syslog and returns true whatever becomes of it.
    const int channels = channelMask & m_enableMask;
    if (channels & 1)
        writeSyslog(installResult ? component + resultSuffix(resultCode) : message);
    if (!(channels & 2))
        return true;

    bool recorded = false;
    if (m_ready) {
        recorded = logInstallResult(message, resultCode, component, installResult);
        // m_ready turns false during the attempt only when describing a code failed; that earns
        // one restart. A record refused while m_ready holds is not sent again.
        if (!recorded && !m_ready)
            recorded = reinitializeAndLog(message, resultCode, component, installResult);
    } else {
        recorded = reinitializeAndLog(message, resultCode, component, installResult);
    }
    if (!recorded)
        TLOG(LOG_WARN, QStringLiteral("Log to Glarune failed"));
    return recorded;
}

bool CAuditLog::logInstallResult(const QString &message, int resultCode, const QString &component,
                                 bool installResult)
{
    m_guid = CGlobal::getInstallationGuid();
    if (!installResult)
        return splitAndLog(resultCode, message, component, false, Mode::Event);
    // An install result makes two texts: the component with its outcome as an event, then the
    // message as a log, sent only if the recorder took all of the event.
    return splitAndLog(resultCode, message, component, true, Mode::Event) &&
           splitAndLog(resultCode, message, component, false, Mode::Log);
}

bool CAuditLog::reinitializeAndLog(const QString &message, int resultCode, const QString &component,
                                   bool installResult)
{
    initialize();
    return m_ready && logInstallResult(message, resultCode, component, installResult);
}

bool CAuditLog::sendBuffer(const QString &text, int auditType)
{
    if (!m_ready) {
        // This text is not sent; the call only restarts the feeder so that a later one can
        // succeed.
        initialize();
        return false;
    }
    m_guid = CGlobal::getInstallationGuid();
    return splitAndLog(auditType, text, QString(), false, Mode::Log);
}

void CAuditLog::writeSyslog(const QString &text)
{
    // The fixed format keeps percent signs in the text from being read as conversions.
    syslog(kSyslogPriority, "%s", text.toUtf8().constData());
}

void CAuditLog::cleanup()
{
    TLOG(LOG_INFO, QStringLiteral("In cleanup of AuditLog"));
    closelog();
    // Unregistering goes through m_client, so it must come before terminateLibrary gives the
    // reference back and clears the pointer.
    if (m_ready && m_feederHandle != 0)
        unregisterFeeder();
    terminateLibrary();
    m_ready = false;
}

void CAuditLog::unregisterFeeder()
{
    const int result = m_client->UnregisterGlaruneFeeder(m_feederHandle);
    if (result != 0)
        TLOG(LOG_INFO, QStringLiteral("UnregisterGlaruneFeeder failed %1").arg(result));
    m_feederHandle = 0;
}

void CAuditLog::terminateLibrary()
{
    if (!m_client)
        return;
    m_client->TerminateGlaruneLibrary();
    m_client = nullptr;
}
