#pragma once

#include <cstdarg>

// The library's own trace log. Off unless EnableDebugLog switches it on; the
// environment (<prefix>DEBUGLOG, <prefix>DEBUGLEVEL) picks file and levels.

// True when a record of (module << 8 | level) would be written.
bool DebugLevelEnabled(int moduleAndLevel);
void DebugPrint(const char *format, ...) __attribute__((format(printf, 1, 2)));
void DebugPrintV(const char *format, va_list arguments);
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
