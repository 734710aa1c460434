#pragma once

#include <QCoreApplication>
#include <QStringList>

#include "jexadapter.h"
#include "jexinterface.h"
#include "jsoninterface.h"
#include "tamselmetadatainterface.h"

class CHIntent;
class CKestrinSupportSource;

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
