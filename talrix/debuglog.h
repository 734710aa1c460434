#pragma once

#include "talrixstring.h"

#include <cstdarg>
#include <cstddef>

// The library's own trace log. Off unless EnableDebugLog switches it on; the
// environment (<prefix>DEBUGLOG, <prefix>DEBUGLEVEL) picks file and levels.

// True when a record of (module << 8 | level) would be written.
bool DebugLevelEnabled(int moduleAndLevel);
void DebugPrint(const char *format, ...) __attribute__((format(printf, 1, 2)));
void DebugPrintV(const char *format, va_list arguments);
// Writes the block as hex-dump records, offsets from 0.
void DebugHexDump(const void *bytes, size_t count);
// The same dump, one string per 16 bytes, each starting with the prefix format
// applied to its offset (null: "%04llX: "; at most 31 characters).
talrix::StringArray HexDumpLines(const void *bytes, size_t count, unsigned long long firstOffset = 0,
                                 const char *prefixFormat = nullptr);
// Null arguments keep the current values.
void EnableDebugLog(const char *prefix, const char *fileName, const char *title);
void ResetDebugLog();
// Sets one module's level (module -1: all 64) and returns the previous one (0 for all).
int SetDebugLevel(int module, int level);

enum { TALRIX_DBG_ERROR = 2, TALRIX_DBG_PARAM = 6, TALRIX_DBG_ENTRY = 8, TALRIX_DBG_DETAIL = 10 };

// Every trace call of the library goes through this guard (module 0).
#define TALRIX_TRACE(level, ...)                                                                   \
    do {                                                                                           \
        if (DebugLevelEnabled(level))                                                              \
            DebugPrint(__VA_ARGS__);                                                               \
    } while (0)
