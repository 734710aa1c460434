#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <array>

class CGlaruneClient;

// The audit trail outside the agent: syslog and the controller's event recorder.
// Reached only from the logger, under the logger's lock.
class CAuditLog : public QObject
{
    Q_OBJECT
public:
    CAuditLog();
    ~CAuditLog() override;

    bool isReady() const;
    bool logEvent(const QString &message, int resultCode, const QString &component, bool installResult,
                  int channelMask, int codeType);
    bool sendBuffer(const QString &text, int auditType);

private:
    enum class Mode { Event, Log };

    struct GlaruneInitData
    {
        int severity;
        QString name;
        int code;
        bool described;
    };

    // The code a record goes to (0: none) and the purpose named when it cannot be described.
    struct RecordChoice
    {
        int code;
        const char *purpose;
    };

    void initialize();
    void initFeeders();
    bool initLibrary();
    bool allocateClass();
    bool registerFeeder();
    bool describeCode(GlaruneInitData &data);
    bool uploadCodeDescriptor(const GlaruneInitData &data);
    bool uploadFieldDescriptors(const GlaruneInitData &data);
    bool UploadFieldDescriptor(const QByteArray &descriptor);
    bool setFeederCode(const GlaruneInitData &data);
    QByteArray codeDescriptor(const GlaruneInitData &data) const;
    GlaruneInitData &initData(int code);
    int logRecord(int codeOrType, const QByteArray &piece, int index, int count, Mode mode);
    bool splitAndLog(int codeOrType, const QString &text, const QString &component, bool withSuffix, Mode mode);
    bool logInstallResult(const QString &message, int resultCode, const QString &component, bool installResult);
    bool reinitializeAndLog(const QString &message, int resultCode, const QString &component, bool installResult);
    void writeSyslog(const QString &text);
    void cleanup();
    void unregisterFeeder();
    void terminateLibrary();

    static RecordChoice chooseRecord(int codeOrType, Mode mode);
    static int chunkPosition(int index, int count);
    static QString resultSuffix(int resultCode);

    int m_enableMask = 3;
    bool m_ready = false;
    std::array<GlaruneInitData, 7> m_initData;
    QString m_guid;
    int m_classNumber = 0;
    int m_feederHandle = 0;
    // The code the recorder files records under (0: none set since the feeder registered).
    int m_currentCode = 0;
    // The client whose library reference this audit log holds; null while it holds none.
    CGlaruneClient *m_client = nullptr;
};
