/*
 * Writes timestamped trace records to an append-mode log file and formats memory blocks as
 * hex-dump text. One process-wide state holds the switch, the file and 64 module levels, and the
 * public functions that touch it take its lock. Environment variables are read once, at the first
 * call that needs them, under the prefix set at that moment, so EnableDebugLog must come before
 * other logging calls if its prefix is to count. The log file is opened at the first record, not
 * when logging is enabled. DebugPrint does not test levels; callers ask DebugLevelEnabled first.
 */
#include "debuglog.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <utility>

namespace {

const char kDefaultPrefix[] = "NORVALE";
const char kDefaultFile[] = "/tmp/server.debug.log";
const char kDefaultTitle[] = "Debug Log";

struct DebugState {
    std::recursive_mutex lock;
    bool enabled = false;
    bool environmentPending = true;
    bool resetPending = true;
    // Holds 53 characters and a zero, which together with the ten of DEBUGLEVEL exactly fill the
    // 64-byte name in readEnvironment.
    char prefix[54] = "NORVALE";
    char fileName[4096] = "/tmp/server.debug.log";
    char title[256] = "Debug Log";
    unsigned char levels[64] = {};
    // Null until the first record opens it; while it is null and fileName is empty, records are
    // dropped.
    FILE *file = nullptr;
};

DebugState &state()
{
    // Built at the first call, so static initialisers in other sources can already log.
    static DebugState s;
    return s;
}

void copyText(char *target, size_t size, const char *text)
{
    std::snprintf(target, size, "%s", text);
}

// A missing or unknown value gives 15, the highest level. A number keeps its low four bits: "8"
// gives 8, but "20" gives 4.
int levelFromText(const char *value)
{
    if (!value)
        return 15;
    if (std::isdigit(static_cast<unsigned char>(value[0])))
        return std::atoi(value) & 15;
    static const struct {
        const char *name;
        int level;
    } names[] = {{"E", 2}, {"W", 4}, {"T", 6}, {"I", 8}, {"S", 10}};
    for (const auto &n : names)
        if (strcasecmp(value, n.name) == 0)
            return n.level;
    return 15;
}

// Runs once per process, under the state lock.
void readEnvironment(DebugState &s)
{
    if (!s.environmentPending)
        return;
    s.environmentPending = false;
    char name[64];
    std::snprintf(name, sizeof name, "%sDEBUGLOG", s.prefix);
    if (const char *file = std::getenv(name)) {
        if (!strcasecmp(file, "none") || !strcasecmp(file, "nul") || !strcasecmp(file, "null") ||
            !strcasecmp(file, "/dev/null")) {
            // Undoes the switch that EnableDebugLog has just set, since it reads the environment
            // as its last step.
            s.enabled = false;
            s.fileName[0] = '\0';
        } else {
            copyText(s.fileName, sizeof s.fileName, file);
        }
    }
    std::snprintf(name, sizeof name, "%sDEBUGLEVEL", s.prefix);
    std::memset(s.levels, levelFromText(std::getenv(name)), sizeof s.levels);
}

// Opens without following a planted link, never readable by others, and only
// a file of our own: the default name lies in a world-writable directory.
FILE *openLogFile(const char *path)
{
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    // Tests the open descriptor, not the path, so the file checked is the one that will be
    // written.
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_uid != geteuid() || !S_ISREG(info.st_mode)) {
        close(fd);
        return nullptr;
    }
    // On success the stream owns the descriptor and fclose closes it; on failure it has to be
    // closed here.
    FILE *f = fdopen(fd, "a");
    if (!f)
        close(fd);
    return f;
}

void writeHeader(DebugState &s)
{
    std::string line(79, '-');
    time_t now = time(nullptr);
    char when[64];
    ctime_r(&now, when);
    // The text from ctime_r ends in a newline, so the one after it leaves a blank line before the
    // closing rule. This time is local, while the record stamps are UTC.
    std::fprintf(s.file, "%s\n\n\t\t%s\n\n\t\t%s\n%s\n\n", line.c_str(), s.title, when, line.c_str());
}

const char kDefaultHexPrefix[] = "%04llX: ";
const size_t kHexPrefixSize = 32;
const size_t kHexBytesPerLine = 16;

// Bytes past count become three blanks each, so the text column starts at the same place on a
// short last line: 3 bytes give 9 characters of hex and 39 of padding. A dash before the ninth
// byte marks the middle.
void appendHexLine(talrix::String &line, const uint8_t *bytes, size_t count)
{
    for (size_t i = 0; i < kHexBytesPerLine; ++i) {
        if (i < count)
            line.AppendFormat("%c%02X", i == kHexBytesPerLine / 2 ? '-' : ' ', bytes[i]);
        else
            line.Append("   ");
    }
    line.Append("  ");
    for (size_t i = 0; i < kHexBytesPerLine; ++i)
        line.Append(i >= count ? ' ' : std::isprint(bytes[i]) ? char(bytes[i]) : '.');
}

} // namespace

talrix::StringArray HexDumpLines(const void *bytes, size_t count, unsigned long long firstOffset,
                                 const char *prefixFormat)
{
    talrix::StringArray lines;
    const uint8_t *data = static_cast<const uint8_t *>(bytes);
    if (!data)
        return lines;
    for (size_t done = 0; done < count; done += kHexBytesPerLine) {
        char prefix[kHexPrefixSize];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // The format must take one unsigned long long. Output beyond 31 characters is cut.
        std::snprintf(prefix, sizeof prefix, prefixFormat ? prefixFormat : kDefaultHexPrefix, firstOffset + done);
#pragma GCC diagnostic pop
        talrix::String line(prefix);
        // With 20 bytes the second line starts at offset 16 and gets the remaining 4.
        appendHexLine(line, data + done, std::min(kHexBytesPerLine, count - done));
        lines.Append(std::move(line));
    }
    return lines;
}

// The line goes through "%s" because its text column may hold percent signs.
void DebugHexDump(const void *bytes, size_t count)
{
    const talrix::StringArray lines = HexDumpLines(bytes, count);
    for (size_t i = 0; i < lines.Count(); ++i)
        DebugPrint("%s\n", lines[i].Text());
}

bool DebugLevelEnabled(int moduleAndLevel)
{
    DebugState &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    readEnvironment(s);
    // 0x0302 asks for module 3 at level 2; the mask keeps the index within the 64 levels.
    int module = (moduleAndLevel >> 8) & 63;
    return s.enabled && s.levels[module] >= (moduleAndLevel & 0xFF);
}

// Builds the message first, then opens the file if needed, and writes stamp and message in one
// call under the lock.
void DebugPrintV(const char *format, va_list arguments)
{
    DebugState &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    readEnvironment(s);
    if (!s.enabled)
        return;
    char message[1023];
    int used = 0;
    // Several programs may share the default file, so a custom prefix is then put before the
    // message to tell them apart.
    if (std::strcmp(s.prefix, kDefaultPrefix) != 0 && std::strcmp(s.fileName, kDefaultFile) == 0)
        used = std::snprintf(message, sizeof message, "<%s> ", s.prefix);
    if (used < 0 || used >= int(sizeof message))
        used = 0;
    // The return value is the length the full text needs, so one that is not below the remaining
    // room means the text was cut.
    const int wanted = std::vsnprintf(message + used, sizeof message - used, format, arguments);
    // A record cut at the limit keeps its line end: the next one starts a line of its own.
    const size_t formatLength = std::strlen(format);
    if (wanted >= int(sizeof message) - used && formatLength && format[formatLength - 1] == '\n')
        message[sizeof message - 2] = '\n';
    if (!s.file && s.fileName[0]) {
        s.file = openLogFile(s.fileName);
        if (!s.file) {
            std::fprintf(stderr, "Failed to open log file: %s\n", s.fileName);
            // Clearing the name stops further attempts, so the complaint on stderr appears once
            // rather than at each record.
            s.fileName[0] = '\0';
            return;
        }
        writeHeader(s);
    }
    if (!s.file)
        return;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm t;
    gmtime_r(&tv.tv_sec, &t);
    std::fprintf(s.file, "%04d/%02d/%02d %02d:%02d:%02d.%03d %s", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                 t.tm_hour, t.tm_min, t.tm_sec, int(tv.tv_usec / 1000), message);
    // Flushed per record so that the last lines survive a crash of the process.
    std::fflush(s.file);
}

void DebugPrint(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    DebugPrintV(format, arguments);
    va_end(arguments);
}

// Acts at its first call and returns at once afterwards. The switch and the levels are left as
// they are.
void ResetDebugLog()
{
    DebugState &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (!s.resetPending)
        return;
    s.resetPending = false;
    if (s.file) {
        std::fputc('\n', s.file);
        std::fclose(s.file);
        s.file = nullptr;
    }
    copyText(s.prefix, sizeof s.prefix, kDefaultPrefix);
    copyText(s.fileName, sizeof s.fileName, kDefaultFile);
    copyText(s.title, sizeof s.title, kDefaultTitle);
}

void EnableDebugLog(const char *prefix, const char *fileName, const char *title)
{
    ResetDebugLog();
    DebugState &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.enabled = true;
    if (prefix)
        copyText(s.prefix, sizeof s.prefix, prefix);
    if (fileName)
        copyText(s.fileName, sizeof s.fileName, fileName);
    if (title)
        copyText(s.title, sizeof s.title, title);
    // Comes after the arguments are stored: the prefix names the variables, and a file from the
    // environment replaces the one passed in.
    readEnvironment(s);
}

int SetDebugLevel(int module, int level)
{
    DebugState &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    // Done before the change, or a later first read would overwrite the level set here.
    readEnvironment(s);
    if (module < 0) {
        std::memset(s.levels, level & 15, sizeof s.levels);
        return 0;
    }
    int previous = s.levels[module & 63];
    s.levels[module & 63] = static_cast<unsigned char>(level & 15);
    return previous;
}
