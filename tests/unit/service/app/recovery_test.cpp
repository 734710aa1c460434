/*
 * Checks against a simulated controller that the agent's settings survive migration, self-update
 * and an interrupted installation, and that startup picks the right mode. A typical case registers
 * a provider with chosen pages, forgets the requests made so far, runs one step of the application
 * and judges it by the requests sent, the pages the controller then holds and the log. Forgetting
 * must come after registering, since the expectations count provider requests. Values that should
 * survive differ from those that would be there otherwise, so a page shows whether an import took
 * place.
 */
#include "applicationtest.h"

#include "fixture.h"

namespace {

// Ends in a slash and is matched as a part of the request, so whatever provider identifier follows
// is accepted.
const QString kProvidersDelete = "DELETE /redfish/v1/Providers/";
const char kInstallingBackup[] = "/opt/tamsel/config/backup_cfg_installing.dat";
const char kSelfUpdateBackup[] = "/opt/tamsel/tmp/backup_cfg_selfupdate.dat";
const char kStoredBackup[] = "/opt/tamsel/vital/backup_cfg.dat";

// A settings backup as the export writes it: the given entries, then those it always writes.
QByteArray backup(const QByteArray &entries)
{
    // The given entries come first, so the text always ends in the value of REBOOTALLOWED, "false"
    // and a newline. The truncation case below relies on these last six bytes.
    return entries + "[<SAVELOGS>]\nfalse\n[<TPMBYPASSFLAG>]\nfalse\n[<IGNOREWARNINGS>]\nfalse\n"
                     "[<ENABLEOSTRELQUEUEDUPDATES>]\nfalse\n[<REBOOTALLOWED>]\nfalse\n";
}

class Recovery : public ApplicationTest
{
protected:
    // Looks at the requests recorded since they were last forgotten, so it speaks only for the
    // step just run.
    bool providerDeleted() const { return !requests().filter(kProvidersDelete).isEmpty(); }
};

} // namespace

TEST_F(Recovery, ProviderOfAnotherVersionIsMigratedWithTheSettingsOfItsBackup)
{
    struct Case {
        const char *providerType;
        bool migrates;
    };
    // Shows what counts as version 4_2_0 here: dots or underscores between the numbers, letters
    // around them and a bare version all match. Two numbers alone, as in v4_2, do not, and such a
    // provider is migrated.
    const Case cases[] = {
        {"#Tamsel.vx4.2.0y.Tamsel", false}, {"4_2_0", false},           {"#Tamsel.v4_2.Tamsel", true},
        {"#Tamsel.v2_4_9.Tamsel", true},    {"#Tamsel.V4_2_0.tamsel", false},
    };
    for (const Case &c : cases) {
        // A migration's import writes the stored backup anew.
        writeTestFile(kStoredBackup, backup("[<POLLINGINTERVALINMINUTES>]\n30\n[<ACTION>]\nNever\n"));
        registerWithPages({{"@odata.type", c.providerType}});
        forgetRequests();
        app().migrateProvider(false);
        const QStringList records = log().take();
        EXPECT_EQ(LogRecords::count(records, "INFO",
                                    QString("The provider type from Jex is %1 and the ulvaantamselversion is 4_2_0")
                                        .arg(c.providerType)),
                  1)
            << c.providerType;
        // A migration deletes the provider and posts a new one; a provider of the same version
        // sees neither request.
        EXPECT_EQ(providerDeleted(), c.migrates) << c.providerType;
        EXPECT_EQ(requests().filter("POST /redfish/v1/Providers").isEmpty(), !c.migrates) << c.providerType;
        EXPECT_EQ(LogRecords::count(records, "INFO", "Imported settings from backup successfully"), c.migrates ? 1 : 0)
            << c.providerType << records.join('\n').toStdString();
        // The 30 can come only from the backup, while 5 is what the page shows after registration,
        // so the number tells whether the import reached the controller.
        EXPECT_EQ(controllerPage(kRootPage).value("PollingIntervalInMinutes").toInt(), c.migrates ? 30 : 5)
            << c.providerType;
        EXPECT_EQ(controllerPage(kSettingsPage).value("RebootOptions").toObject().value("Action").toString(),
                  c.migrates ? "Never" : "IfNeeded");
    }

    // A backup the import would refuse, or one cut short: the provider and its pages stay.
    const QByteArray whole = backup("[<STAGINGDIRECTORY>]\n/tmp/elsewhere\n[<POLLINGINTERVALINMINUTES>]\n30\n");
    // The first has an interval of 0. The second loses its last six bytes, which leaves
    // REBOOTALLOWED without a value. The third ends after "/tmp/else", which still looks like a
    // path, so only the missing rest of the file gives it away.
    for (const QByteArray &refused : {backup("[<POLLINGINTERVALINMINUTES>]\n0\n"), whole.left(whole.size() - 6),
                                   whole.left(whole.indexOf("elsewhere") + 4)}) {
        SCOPED_TRACE(refused.toStdString());
        writeTestFile(kStoredBackup, refused);
        // This version would be migrated if the backup were readable, so the backup alone is what
        // holds the migration back.
        registerWithPages({{"@odata.type", "#Tamsel.v4_1_0.Tamsel"}});
        forgetRequests();
        app().migrateProvider(false);
        EXPECT_EQ(LogRecords::count(log().take(), "ERROR",
                                    QString("The settings backup %1 cannot be read, the provider is not migrated")
                                        .arg(kStoredBackup)),
                  1);
        EXPECT_FALSE(providerDeleted());
        EXPECT_EQ(controllerPage(kRootPage).value("PollingIntervalInMinutes").toInt(), 5);
    }
}

TEST_F(Recovery, UnreadableProviderTypeStopsTheMigration)
{
    // A provider that registered no type for its pages leaves them without one.
    CHIntent provider;
    // Only a name is given, so the registration itself carries no type either.
    provider.setString("Name", "Tamsel");
    QByteArray body;
    QString etag;
    ASSERT_EQ(m_adapter->performOperation(OP_RAWPOST, "/redfish/v1/Providers/", body, etag, provider), 0);
    writeRoot({});
    writeSettings({});
    forgetRequests();
    app().migrateProvider(false);
    const QStringList records = log().take();
    EXPECT_EQ(LogRecords::count(records, "INFO", "Could not read provider type from Ostrel"), 1);
    EXPECT_FALSE(providerDeleted());
    EXPECT_TRUE(QFile::exists("/opt/tamsel/vital/CTamselData.json")) << "missing store files are re-created first";
}

TEST_F(Recovery, SelfUpdateCarriesTheSettingsOverAndKeepsABackupNotFullyImported)
{
    // The test writes no backup of its own: 45, 4 and "ondemand" exist only on the controller's
    // pages. They can outlast the deletion of the provider only if they are saved before it and
    // imported after it.
    registerWithPages({{"@odata.type", "#Tamsel.v4_1_0.Tamsel"}, {"IsSelfUpdate", true}, {"Mode", "ondemand"},
                       {"PollingIntervalInMinutes", 45}},
                      {{"StageRetryCount", 4}});
    forgetRequests();
    app().migrateProvider(true);
    const QStringList records = log().take();
    EXPECT_EQ(LogRecords::count(records, "INFO", "Self Update flag on Jex is 1"), 1);
    EXPECT_TRUE(providerDeleted());
    EXPECT_EQ(controllerPage(kRootPage).value("PollingIntervalInMinutes").toInt(), 45);
    EXPECT_EQ(controllerPage(kSettingsPage).value("StageRetryCount").toInt(), 4);
    EXPECT_EQ(controllerPage(kRootPage).value("Mode").toString(), "ondemand");
    // Unlike the other settings, the flag is not carried over to the new provider.
    EXPECT_FALSE(controllerPage(kRootPage).value("IsSelfUpdate").toBool());
    // Imported whole, so the backup is used once.
    EXPECT_EQ(LogRecords::count(records, "INFO", "Unable to import settings from backup"), 0);
    EXPECT_FALSE(QFile::exists(kSelfUpdateBackup));
}

TEST_F(Recovery, OldProviderVersionLooksForTheBackupOfTheTemporaryDirectory)
{
    // Only the older agent's backup exists: a migration from a newer one finds none to import
    // and keeps the provider.
    writeTestFile("/opt/tamsel/tmp/backup_cfg.dat", backup("[<Mode>]\nondemand\n"));
    // Both rounds have the provider type v2_4_9, so a migration is due in each and only
    // ServiceVersion decides which backup is looked for. 2.4.9 falls below the 250 named in the
    // log; 4.2.0 with its trailing dot does not.
    for (const char *version : {"2.4.9", "4.2.0."}) {
        const bool older = QString(version) == "2.4.9";
        // An import writes the stored backup anew; the newer agent's case starts without one.
        QFile::remove(kStoredBackup);
        registerWithPages({{"@odata.type", "#Tamsel.v2_4_9.Tamsel"}, {"ServiceVersion", version}});
        forgetRequests();
        app().migrateProvider(false);
        const QStringList records = log().take();
        EXPECT_EQ(LogRecords::count(records, "INFO", "Provider version is lower than 250"), older ? 1 : 0) << version;
        // The message names the stored backup, which shows that the newer version did not fall
        // back on the one in the temporary directory.
        EXPECT_EQ(LogRecords::count(records, "ERROR",
                                    QString("The settings backup %1 cannot be read, the provider is not migrated")
                                        .arg(kStoredBackup)),
                  older ? 0 : 1)
            << version;
        EXPECT_EQ(providerDeleted(), older) << version;
    }
}

TEST_F(Recovery, OfflineProviderOfThisVersionReinitialisesTheNamespaces)
{
    for (const char *operationMode : {"Offline", "Online"}) {
        // The type is of this version, so no migration is due and the operation mode is the only
        // difference between the rounds.
        registerWithPages({{"@odata.type", "#Tamsel.v4_2_0.Tamsel"}}, {{"OperationMode", operationMode}});
        forgetRequests();
        app().migrateProvider(false);
        // The comparison is between two negatives: a provider is posted exactly when the mode is
        // Offline. It is posted again without being deleted first.
        EXPECT_EQ(requests().filter("POST /redfish/v1/Providers").isEmpty(), QString(operationMode) != "Offline")
            << operationMode;
        EXPECT_FALSE(providerDeleted());
    }
}

TEST_F(Recovery, OnDemandStartupTable)
{
    struct Case {
        const char *mode; // null: no stored agent entity
        bool selfUpdate;
        const char *providerType;
        bool oneShot;
    };
    // Without a pending self-update, "ondemand" in any case is one-shot whatever the provider
    // type. With one, the type must be v4_2_0 written with underscores: v4.2.0 is refused here
    // although the migration table above accepts dots. "autodeploy" is never one-shot, and neither
    // is a start with no stored mode.
    const Case cases[] = {
        {nullptr, false, "", false},
        {"autodeploy", false, "", false},
        {"autodeploy", true, "#Tamsel.v4_2_0.Tamsel", false},
        {"ondemand", false, "", true},
        {"OnDemand", false, "#Tamsel.v4_1_0.Tamsel", true},
        {"ondemand", true, "", false},
        {"ondemand", true, "#Tamsel.v4_2_0.Tamsel", true},
        {"ondemand", true, "#Tamsel.v4.2.0.Tamsel", false},
        {"ondemand", true, "#Tamsel.v4_1_0.Tamsel", false},
    };
    for (const Case &c : cases) {
        // Takes away what the previous round stored, so each row sees only its own mode and flag.
        QDir("/opt/tamsel/vital").removeRecursively();
        QJsonObject root{{"IsSelfUpdate", c.selfUpdate}};
        // An empty type is left out of the page altogether instead of being written as empty text.
        if (*c.providerType)
            root.insert("@odata.type", c.providerType);
        registerWithPages(root);
        if (c.mode) {
            CJsonInterface store;
            // The flag goes to the store as well as to the page, so the two agree and the outcome
            // does not hinge on which of them is read.
            ASSERT_EQ(store.setString("CTamselData", "Mode", c.mode, QString(), false), 0);
            ASSERT_EQ(store.setBool("CTamselData", "IsSelfUpdate", c.selfUpdate, QString(), false), 0);
        }
        EXPECT_EQ(app().isOnDemandStartup(), c.oneShot)
            << (c.mode ? c.mode : "no store") << c.selfUpdate << c.providerType;
        // The fallback to autostage is reported only when there is no stored mode; a stored one
        // must not trigger it.
        EXPECT_EQ(LogRecords::count(log().take(), "INFO",
                                    "Mode value could not be retrieved. Setting the value to autostage."),
                  c.mode ? 0 : 1);
    }
}

TEST_F(Recovery, InstallingBackupIsDeletedOnlyOnceTheSettingsAreSafe)
{
    // The backup lies beside the program's directory.
    CJexAdapter adapter(kInstalledBinDir, false, true);
    // Waits requested through the adapter return at once, so retries take no time.
    adapter.setSleepFunction([](int) { return 0; });
    // Built on the adapter above and used by the metadata below. Locals are destroyed in reverse
    // order, so neither pointer outlives what it points to.
    auto jexInterface = std::make_unique<CJexInterface>(&adapter, false, false);
    CTamselMetadataInterface metadata(jexInterface.get(), &m_json, false);
    auto import = [&] {
        CKestrinApplication::importInstallingBackup(false, &metadata, &adapter, jexInterface.get(), false);
        // Hands back the log of this import, so that each step below judges its own run.
        return log().take();
    };

    import();
    EXPECT_TRUE(requests().isEmpty()) << "without a backup the controller is not asked";

    // Pages still there: nothing to import, the settings are on the controller.
    registerWithPages();
    writeTestFile(kInstallingBackup, backup("[<Mode>]\nautostage\n"));
    import();
    EXPECT_FALSE(QFile::exists(kInstallingBackup));

    // Pages lost: a backup the import refuses stays; one it takes in goes.
    s_sim->control({{"op", "reset"}});
    metadata.setString(NS_SETTINGS, "RequestStatus", "Idle");
    // The two backups differ only in this value: 11 is refused and 3 is taken, so the fate of the
    // file hangs on the range check alone.
    writeTestFile(kInstallingBackup, backup("[<STAGERETRYCOUNT>]\n11\n"));
    EXPECT_EQ(LogRecords::count(import(), "INFO", "Unable to import settings from backup"), 1);
    EXPECT_TRUE(QFile::exists(kInstallingBackup));
    writeTestFile(kInstallingBackup, backup("[<STAGERETRYCOUNT>]\n3\n"));
    const QStringList records = import();
    EXPECT_EQ(LogRecords::count(records, "INFO", "Imported settings from backup successfully"), 1)
        << records.join('\n').toStdString();
    EXPECT_FALSE(QFile::exists(kInstallingBackup));
}

TEST_F(Recovery, QueuedUpdateNeedsTheQueuedMode)
{
    auto jexInterface = jex();
    CTamselMetadataInterface metadata(jexInterface.get(), &m_json, false);
    // The test does not turn the queued mode on, so no executor is built and the call answers 1
    // instead of starting an update.
    EXPECT_EQ(CKestrinApplication::runOstrelQueuedUpdate(false, &metadata, m_adapter.get(), jexInterface.get(), false,
                                                         "0"),
              1);
    EXPECT_EQ(LogRecords::count(log().take(), "INFO", "ostrelqueuedupdate command executor object creation failed"), 1);
}
