/*
 * Declares the library-backed implementation of CGlaruneClient. It has no data members, so one
 * object can serve the whole process, and global.cpp installs a static one when logging starts.
 * Callers reach it through the base class pointer.
 */
#pragma once

#include "glaruneclient.h"

// The controller's event recorder reached through the host channel library.
class CGlaruneRecorder : public CGlaruneClient
{
public:
    bool InitGlaruneLibrary() override;
    void TerminateGlaruneLibrary() override;
    int AllocateGlaruneClass(const char *className) override;
    int RegisterGlaruneFeeder(const char *feederName, int classNumber, unsigned int flags, int recordSize,
                              int &handle) override;
    int UnregisterGlaruneFeeder(int handle) override;
    int SetGlaruneFeederCode(int handle, int code) override;
    int DescribeGlaruneCode(int handle, int size, const unsigned char *descriptors) override;
    int DescribeGlaruneField(int handle, int size, const unsigned char *descriptors) override;
    int LogGlaruneData(int handle, const unsigned char *data, int size) override;
};
