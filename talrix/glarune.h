#pragma once

#include <cstdint>

// Client of the controller's event recorder (feeder and file services): one shared host
// channel for the whole process. Every call returns -1 for a refused argument
// or a failed exchange, otherwise the recorder's own answer.

// 1 when the client has a channel. Reference-counted with TerminateGlaruneLibrary.
int InitGlaruneLibrary();
void TerminateGlaruneLibrary();

int AllocateGlaruneClass(const char *className);
int RegisterGlaruneFeeder(const char *feederName, int classNumber, uint32_t flags, int recordSize, int *handle);
int RegisterGlaruneArrayFeeder(const char *feederName, int classNumber, uint32_t flags, int recordSize, int count,
                               int *handle);
int UnregisterGlaruneFeeder(int handle);
int SetGlaruneFeederCode(int handle, int code);
// Descriptor lists of 96-byte units.
int DescribeGlaruneClass(int handle, int size, const void *descriptors);
int DescribeGlaruneCode(int handle, int size, const void *descriptors);
int DescribeGlaruneField(int handle, int size, const void *descriptors);
int SetGlaruneFilter(int handle, int type, int count, const uint32_t *entries);
// The text with its terminating zero byte.
int LogGlaruneText(int handle, const char *text);
int LogGlaruneData(int handle, const void *data, int size);
int LogGlaruneDataArray(int handle, const void *data, int size);
int LogGlaruneDataInstance(int handle, int instance, const void *data, int size);
int LogGlaruneDataInstanceField(int handle, int instance, int field, const void *data, int size);
int LogGlaruneDataStatic(int handle, const void *data, int size);

// File service: names of at most 31 characters, a mode of at most 7. File reads and writes
// move at most 512 bytes a call.
// The handle, or -1 when the recorder refuses.
int OpenGlaruneFile(const char *name, const char *mode);
int CloseGlaruneFile(int handle);
// Bytes read into the buffer, never more than asked for.
long ReadGlaruneFile(int handle, void *buffer, long length);
long WriteGlaruneFile(int handle, const void *buffer, long length);
// Origin 0 start, 1 current, 2 end; the new position.
long SeekGlaruneFile(int handle, long offset, int origin);
int DeleteGlaruneFile(const char *name);
// The size, or -1 when the recorder refuses.
long GetGlaruneFileSize(const char *name);
// Directory names are cut at 39 characters.
int OpenGlaruneDir(const char *name);
// Copies the 72-byte entry (byte 7 the name length, the name from byte 8); -3 at the end.
int ReadGlaruneDir(int handle, void *entry);
int RewindGlaruneDir(int handle);
int CloseGlaruneDir(int handle);
int ChangeGlaruneDir(const char *name);
