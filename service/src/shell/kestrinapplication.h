#pragma once

#include <QCoreApplication>
#include <QStringList>

class CHIntent;
class CJsonInterface;
class CKestrinSupportSource;

// The process's application object: keeps the arguments and runs one command.
class CKestrinApplication : public QCoreApplication
{
    Q_OBJECT
public:
    CKestrinApplication(int &argc, char **argv, bool tarnelMode, bool ostrelSupported, bool miniIsoMode);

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

private:
    bool m_tarnelMode;
    bool m_ostrelSupported;
    bool m_miniIsoMode;
    int &m_argc;
    char **m_argv;
};
