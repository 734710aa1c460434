#pragma once

#include "glaruneclient.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QVector>

// Records every call with its bytes; answers are scripted per operation, 0 when none is queued.
// Models the library's reference count: the channel opens (as scripted) only on a 0 -> 1 start.
class FakeGlaruneClient : public CGlaruneClient
{
public:
    struct Call
    {
        QString op;
        QVector<int> args;
        QByteArray bytes;
        int code = -1;
    };

    // A LogGlaruneData payload with the feeder code set last before it.
    struct Record
    {
        int code;
        QByteArray data;
    };

    FakeGlaruneClient() { setInstance(this); }
    ~FakeGlaruneClient() override { setInstance(nullptr); }

    QVector<Call> calls;
    QList<bool> openResults;
    QMap<QString, QList<int>> answers;
    int refCount = 0;
    bool channel = false;
    int classNumber = 7;
    int nextHandle = 3;
    int currentCode = -1;

    QVector<Record> records() const
    {
        QVector<Record> result;
        for (const Call &call : calls)
            if (call.op == "LogGlaruneData")
                result.append({call.code, call.bytes});
        return result;
    }

    QVector<Call> callsOf(const QString &op) const
    {
        QVector<Call> result;
        for (const Call &call : calls)
            if (call.op == op)
                result.append(call);
        return result;
    }

    bool InitGlaruneLibrary() override
    {
        calls.append({"InitGlaruneLibrary", {}, {}});
        if (refCount++ == 0)
            channel = openResults.isEmpty() ? true : openResults.takeFirst();
        return channel;
    }

    void TerminateGlaruneLibrary() override
    {
        calls.append({"TerminateGlaruneLibrary", {}, {}});
        if (refCount > 0 && --refCount == 0)
            channel = false;
    }

    int AllocateGlaruneClass(const char *className) override
    {
        calls.append({"AllocateGlaruneClass", {}, QByteArray(className)});
        return answer("AllocateGlaruneClass", classNumber);
    }

    int RegisterGlaruneFeeder(const char *feederName, int classNum, unsigned int flags, int recordSize,
                              int &handle) override
    {
        calls.append({"RegisterGlaruneFeeder", {classNum, int(flags), recordSize}, QByteArray(feederName)});
        const int result = answer("RegisterGlaruneFeeder", 0);
        if (result == 0)
            handle = nextHandle++;
        return result;
    }

    int UnregisterGlaruneFeeder(int handle) override
    {
        calls.append({"UnregisterGlaruneFeeder", {handle}, {}});
        return answer("UnregisterGlaruneFeeder", 0);
    }

    int SetGlaruneFeederCode(int handle, int code) override
    {
        calls.append({"SetGlaruneFeederCode", {handle, code}, {}});
        currentCode = code;
        return answer("SetGlaruneFeederCode", 0);
    }

    int DescribeGlaruneCode(int handle, int size, const unsigned char *descriptors) override
    {
        calls.append({"DescribeGlaruneCode", {handle, size}, raw(descriptors, size)});
        return answer("DescribeGlaruneCode", 0);
    }

    int DescribeGlaruneField(int handle, int size, const unsigned char *descriptors) override
    {
        calls.append({"DescribeGlaruneField", {handle, size}, raw(descriptors, size)});
        return answer("DescribeGlaruneField", 0);
    }

    int LogGlaruneData(int handle, const unsigned char *data, int size) override
    {
        calls.append({"LogGlaruneData", {handle, size}, raw(data, size), currentCode});
        return size > 976 ? -1 : answer("LogGlaruneData", 0);
    }

private:
    int answer(const QString &op, int fallback)
    {
        QList<int> &queued = answers[op];
        return queued.isEmpty() ? fallback : queued.takeFirst();
    }

    static QByteArray raw(const unsigned char *data, int size)
    {
        return QByteArray(reinterpret_cast<const char *>(data), size);
    }
};
