#pragma once

#include <QCoreApplication>
#include <QStringList>

#include "jexadapter.h"
#include "jexinterface.h"
#include "jsoninterface.h"
#include "serviceclock.h"
#include "tamselmetadatainterface.h"

class CHIntent;
class CKestrinServiceSource;
class CKestrinSupportSource;

// Runs the service until a stop signal arrives; needs the application object.
void startOnLinuxAsService();
// For SIGTERM and SIGUSR1: only notes the signal; the loop logs it and stops.
void killSignalHandler(int signal);

// The process's application object: owns the interfaces every command and the service reach the
// controller and the local store through, keeps the arguments and runs one command. Building it
// touches only the adapter's lock file.
class CKestrinApplication : public QCoreApplication
{
    Q_OBJECT
public:
    CKestrinApplication(int &argc, char **argv, bool tarnelMode, bool ostrelSupported, bool miniIsoMode);
    ~CKestrinApplication() override;

    int runOnDemandCommand();
    void getArguments(QStringList &arguments) const;

    // Support operations shared by the service loop, the automatic run and the command runner.
    static bool isSelfUpdateInProgress(CKestrinSupportSource &source);
    // 0 when the state was already set, else the result of the write.
    static int setServiceState(CKestrinSupportSource &source, const QString &state);
    static void logOsAndOstrelDetails(CKestrinSupportSource &source);
    // Re-creates the store files that do not load from the default schema files.
    static void initStoreFromDefaultSchemas(CKestrinSupportSource &source, CJsonInterface &store);
    // 0 when the record was filled from the JSON file, 1 otherwise.
    static int loadSchemaFile(const QString &path, CHIntent &record);
    static bool isProviderVersionBelow250(const QString &version);

    // What the service loop keeps between cycles.
    struct ServiceLoopState {
        explicit ServiceLoopState(CServiceClock &clock) : pollStopwatch(clock), selfUpdateStopwatch(clock) {}
        bool selfUpdatePause = false;
        // Set when a pause ended after its longest time; cleared once no self-update is reported.
        bool selfUpdatePauseExpired = false;
        // Milliseconds, 0 until the first cycle has ended.
        int timeSinceLastRun = 0;
        CStopwatch pollStopwatch;
        CStopwatch selfUpdateStopwatch;
    };

    // The service between its start and stop records; returns once stopped.
    static void runService(CKestrinServiceSource &source);
    // Clears the stop flag and installs the stop signals' handler; always true.
    static bool setupSignalHandlers();
    static bool isStopRequested();
    static void serviceCycle(CKestrinServiceSource &source, ServiceLoopState &state);
    static void serviceTick(CKestrinServiceSource &source);
    static void tickWait(CServiceClock &clock, int limitMilliseconds);
    // About the given time (between one and two times it) with pending events processed.
    static void sleepWithEventProcessing(int milliseconds);

    // The service's unit of work; exceptions are left to the caller.
    static void runAutomode(CKestrinServiceSource &source);
    // 0 nothing to do, 1 refused, else the deploy's result.
    static int deployInAutoMode(CKestrinServiceSource &source);

private:
    // Declared in construction order: the metadata interface is given the addresses of the two
    // members after it and must not use them while it is built.
    CJexAdapter m_jexAdapter;
    CTamselMetadataInterface m_metadataInterface;
    CJexInterface m_jexInterface;
    CJsonInterface m_jsonInterface;
    bool m_tarnelMode;
    bool m_ostrelSupported;
    bool m_miniIsoMode;
    int m_argc;
    char **m_argv;
};
