#pragma once

// The controller event recorder's client operations the audit log needs. The process installs
// one implementation at start-up; while none is installed the recorder counts as unreachable.
class CGlaruneClient
{
public:
    virtual ~CGlaruneClient() = default;

    virtual bool InitGlaruneLibrary() = 0;
    virtual void TerminateGlaruneLibrary() = 0;
    virtual int AllocateGlaruneClass(const char *className) = 0;
    virtual int RegisterGlaruneFeeder(const char *feederName, int classNumber, unsigned int flags, int recordSize,
                                      int &handle) = 0;
    virtual int UnregisterGlaruneFeeder(int handle) = 0;
    virtual int SetGlaruneFeederCode(int handle, int code) = 0;
    virtual int DescribeGlaruneCode(int handle, int size, const unsigned char *descriptors) = 0;
    virtual int DescribeGlaruneField(int handle, int size, const unsigned char *descriptors) = 0;
    virtual int LogGlaruneData(int handle, const unsigned char *data, int size) = 0;

    // Not owned; null uninstalls.
    static void setInstance(CGlaruneClient *client);
    static CGlaruneClient *instance();

private:
    static CGlaruneClient *s_instance;
};
