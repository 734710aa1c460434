/*
 * Forwards each CGlaruneClient operation to the library function of the same name and keeps no
 * state of its own. Result codes pass through unchanged except at initialisation, where the value
 * becomes a bool.
 */
#include "glarunerecorder.h"

#include "glarune.h"

bool CGlaruneRecorder::InitGlaruneLibrary()
{
    // The leading :: is essential throughout: without it the name would resolve to this member,
    // not the library function. Only a return of exactly 1 counts as success.
    return ::InitGlaruneLibrary() == 1;
}

void CGlaruneRecorder::TerminateGlaruneLibrary()
{
    ::TerminateGlaruneLibrary();
}

int CGlaruneRecorder::AllocateGlaruneClass(const char *className)
{
    return ::AllocateGlaruneClass(className);
}

int CGlaruneRecorder::RegisterGlaruneFeeder(const char *feederName, int classNumber, unsigned int flags,
                                            int recordSize, int &handle)
{
    // The library writes the new handle through this pointer straight into the caller's variable.
    return ::RegisterGlaruneFeeder(feederName, classNumber, flags, recordSize, &handle);
}

int CGlaruneRecorder::UnregisterGlaruneFeeder(int handle)
{
    return ::UnregisterGlaruneFeeder(handle);
}

int CGlaruneRecorder::SetGlaruneFeederCode(int handle, int code)
{
    return ::SetGlaruneFeederCode(handle, code);
}

int CGlaruneRecorder::DescribeGlaruneCode(int handle, int size, const unsigned char *descriptors)
{
    return ::DescribeGlaruneCode(handle, size, descriptors);
}

int CGlaruneRecorder::DescribeGlaruneField(int handle, int size, const unsigned char *descriptors)
{
    return ::DescribeGlaruneField(handle, size, descriptors);
}

int CGlaruneRecorder::LogGlaruneData(int handle, const unsigned char *data, int size)
{
    return ::LogGlaruneData(handle, data, size);
}
