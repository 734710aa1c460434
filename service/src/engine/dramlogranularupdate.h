#pragma once

#include "hintent.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

class CTamselMetadataInterface;

// Follows the engine's execution-details file while one engine run is under way and publishes
// each new status as the agent's additional message. Lives inside one run; never restarted.
class CDramloGranularUpdate : public QThread
{
    Q_OBJECT

public:
    static constexpr int kPollMs = 10000;

    // What one execution-details document says; a missing part is an empty code.
    struct Status {
        QString nodeCode;
        bool hasNodeArgs = false;
        QString nodeArgs;
        QString baselineCode;
    };
    // One message to publish.
    struct Publication {
        QString code;
        QString args;
        bool split = false;
    };

    CDramloGranularUpdate(const QStringList &preRunFiles, CTamselMetadataInterface *metadataInterface,
                          int pollMs = kPollMs);

    // Returns at once; the thread ends after its current pass and a final check.
    void stopFileWatcher();

    static Status readStatus(const HSharedPtr &details);
    // The message the status calls for, if any, after the node and then the baseline step;
    // the last published values move on.
    bool nextPublication(const Status &status, Publication &publication);

protected:
    void run() override;

private:
    QString getLatestExecutionDetailsFile() const;
    // False when the file did not parse.
    bool parseExecutionDetails();
    bool updateNodeStatus(const Status &status, Publication &publication);
    bool updateBaselineStatus(const Status &status, Publication &publication);
    // Parses the watched file when it changed since the last good parse.
    void checkWatchedFile();

    QString m_watchedFile;
    std::atomic<bool> m_stopRequested{false};
    QString m_lastBaselineStatusCode;
    QString m_lastNodeStatusCode;
    QString m_lastNodeStatusArgs;
    QStringList m_preRunFiles;
    CTamselMetadataInterface *m_metadataInterface;
    int m_pollMs;
    QDateTime m_lastParsedTime;
};
