#pragma once

#include <cstdint>

// Client of the controller's event recorder (feeder service): one shared host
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
