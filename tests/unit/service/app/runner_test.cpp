/*
 * Sends whole command lines through the program's on-demand entry point and checks the result, the
 * printed text and the request that reaches the executor factory. The test application records
 * such requests, and with realFactory set the real executor runs as well, which is needed where
 * the controller must be contacted. Most tests capture standard output through run(). Those that
 * answer prompts use onTerminal() instead, because the program then has to read from and write to
 * a terminal.
 */
#include "applicationtest.h"

#include "fixture.h"
#include "global.h"

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <thread>

#include <csignal>
#include <sys/resource.h>

namespace {

const QString kProgram = "/opt/tamsel/bin/tamsel";
const QString kInvalid = "Command or parameter(s) is invalid or out-of-range. Use tamsel /help to get available "
                         "commands and syntax.\n";
// What the runner adds after it: why the line was refused.
QString refusedBecause(const QString &why)
{
    // The full text spells the help option in two ways, "/help" and "-help"; both are compared
    // literally.
    return kInvalid + why + ". Use tamsel -help to see the commands and their parameters.\n";
}
const char kMarker[] = "/usr/local/tamsel/tamsel_recovery.dat";
const char kPassword[] = "Pa55word";

// A prompt and the line typed when it appears.
struct Answer {
    // Searched for in what the terminal has received, so a part of the printed prompt is enough.
    QString prompt;
    // A newline is added when it is typed, so an empty line means just the Enter key.
    QString line;
};

// Runs body with standard input and output on a pseudo-terminal that shows nothing by itself
// (so every echo is the program's); a thread types each answer once its prompt has appeared.
// Returns what the terminal received. After 20 s the terminal is closed, which ends any read.
QString onTerminal(const std::function<void()> &body, const QList<Answer> &answers)
{
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    // The slave can be opened only after both grantpt() and unlockpt() have succeeded.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return QString();
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    termios mode{};
    tcgetattr(slave, &mode);
    // Without ICANON the typed bytes are handed over as they arrive, with no line editing by the
    // terminal.
    mode.c_lflag &= ~(ECHO | ICANON);
    // Without OPOST a newline is not turned into a carriage return and newline, so expectations
    // can use a plain "\n".
    mode.c_oflag &= ~OPOST;
    tcsetattr(slave, TCSANOW, &mode);

    // Text still buffered from earlier would otherwise come out on the pseudo-terminal and mix
    // with the program's.
    fflush(stdout);
    // Copies of the real descriptors, needed to put standard input and output back at the end.
    const int savedIn = dup(STDIN_FILENO);
    const int savedOut = dup(STDOUT_FILENO);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);

    // Set by this thread and read by the driver, hence atomic. The text below needs no lock,
    // because only the driver touches it until it has been joined.
    std::atomic<bool> finished{false};
    QByteArray shown;
    std::thread driver([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int answered = 0;
        int searchFrom = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd readable{master, POLLIN, 0};
            // The finished flag is looked at only after 100 ms without output, so text that is
            // still in the terminal is collected before the driver stops.
            if (poll(&readable, 1, 100) > 0) {
                char buffer[4096];
                const ssize_t count = read(master, buffer, sizeof buffer);
                if (count > 0)
                    shown.append(buffer, int(count));
            } else if (finished) {
                break;
            }
            if (answered < answers.size()) {
                // The whole collected text is searched from searchFrom on, not just the latest
                // block, because a prompt may arrive split over several reads.
                const int at = shown.indexOf(answers.at(answered).prompt.toUtf8(), searchFrom);
                if (at >= 0) {
                    const QByteArray line = answers.at(answered).line.toUtf8() + '\n';
                    EXPECT_EQ(write(master, line.constData(), size_t(line.size())), line.size());
                    // Moves past the start of the prompt just answered. With a prompt found at 10
                    // the next search begins at 11, so the same prompt can be answered again only
                    // when it is printed again.
                    searchFrom = at + 1;
                    ++answered;
                }
            }
        }
        EXPECT_TRUE(finished) << "the program still waited after 20 s";
        // Ends a read that no answer will satisfy.
        close(master);
    });
    body();
    // Must come before the flag is set: otherwise the driver could stop while the last text is
    // still in the buffer of stdout.
    fflush(stdout);
    finished = true;
    // Only after the join may the collected text be read. The slave stays open until then, so the
    // driver does not meet a hangup while it drains the output.
    driver.join();
    dup2(savedIn, STDIN_FILENO);
    dup2(savedOut, STDOUT_FILENO);
    close(savedIn);
    close(savedOut);
    close(slave);
    return QString::fromUtf8(shown);
}

// Gives each test a registered, running service and a controller user, and turns a command line
// into a result, the printed text and a note of whether an unbuilt executor was reached.
class Runner : public ApplicationTest
{
protected:
    void SetUp() override
    {
        ApplicationTest::SetUp();
        // A running service keeps the automatic modes.
        registerWithPages({{"ServiceState", "Running"}});
        // The login and the storing of credentials can succeed only if the controller knows this
        // user.
        ASSERT_TRUE(s_sim->set("users", QJsonObject{{"admin", QJsonObject{{"password", kPassword}}}}));
        // The flag is global and outlives a test, so it is cleared both before and after each one.
        CGlobal::m_isEsxi700 = false;
    }

    void TearDown() override
    {
        CGlobal::m_isEsxi700 = false;
        ApplicationTest::TearDown();
    }

    // Runs the line; its printed text goes to output.
    int run(TestApplication &application)
    {
        testing::internal::CaptureStdout();
        // Stays -1 if the call throws instead of returning, so that case cannot pass for a result
        // of 0 or 1.
        int result = -1;
        m_threw = reachesUnbuiltExecutor([&] { result = application.runOnDemandCommand(); });
        output = QString::fromStdString(testing::internal::GetCapturedStdout());
        return result;
    }

    int run(const QStringList &line) { return run(app(QStringList{kProgram} + line)); }

    // The agent owns the queue's request: the task queue and the completion marker give the mode.
    void queue(const QStringList &states, const char *marker = "None")
    {
        QJsonObject tasks;
        // The names run t0, t1 and so on; an empty list leaves the queue empty.
        for (int i = 0; i < states.size(); ++i)
            tasks.insert(QString("t%1").arg(i), QJsonObject{{"State", states.at(i)}});
        ASSERT_TRUE(s_sim->set("update_tasks", tasks));
        // No baseline and an uninitialised install state mean that the server settings hold no
        // deployment request of their own.
        ASSERT_TRUE(s_sim->set("server_settings",
                               QJsonObject{{"firmwaredriverbaselinesettings",
                                            QJsonObject{{"EnableOstrelQueuedUpdates", false},
                                                        {"BaselineUri", "None"},
                                                        {"InstallState", QJsonObject{{"State", "Uninitialized"}}}}}}));
        // Queued updates are on in the agent's page and off in the server settings, which is what
        // makes the agent the owner.
        writeSettings({{"EnableOstrelQueuedUpdates", true}, {"MessageID", marker}});
    }

    QString output;
    bool m_threw = false;
};

} // namespace

TEST_F(Runner, WrapperOptionsAreRemovedOnlyAsWholeExactArguments)
{
    struct Case {
        QStringList line;
        int index; // what reaches the factory; 0: the line did not parse
        bool installer;
    };
    // "--silent" is removed once and only in this spelling, so a second one or "--SILENT" makes
    // the line fail. "-installer" is removed wherever it stands. "-INSTALLER" is noticed but not
    // removed, hence a refused line with the installer flag set.
    const Case cases[] = {
        {{"--silent", "-version"}, 15, false},
        {{"--silent", "-version", "--SILENT"}, 0, false},
        {{"--SILENT", "-version"}, 0, false},
        {{"-version", "--silent", "--silent"}, 0, false},
        {{"-installer", "-register", "-installer"}, 9, true},
        {{"-INSTALLER", "-register"}, 0, true},
        {{"-register", "x-installer"}, 0, false},
    };
    for (const Case &c : cases) {
        TestApplication &application = app(QStringList{kProgram} + c.line);
        const int result = run(application);
        const QString line = c.line.join(' ');
        if (c.index == 0) {
            EXPECT_EQ(result, 1) << line.toStdString();
            // Only the beginning is compared, as the reason that follows varies from row to row.
            EXPECT_TRUE(output.startsWith(kInvalid)) << line.toStdString();
            EXPECT_TRUE(application.requests.isEmpty()) << line.toStdString();
        } else {
            ASSERT_EQ(application.requests.size(), 1) << line.toStdString();
            EXPECT_EQ(application.requests.first().index, c.index) << line.toStdString();
            EXPECT_EQ(application.requests.first().installer, c.installer) << line.toStdString();
        }
        // Follows the installer flag, not the outcome: the record also appears for the refused
        // "-INSTALLER" line.
        EXPECT_EQ(log().take().filter("Detected Installer parameter, truncating it to").size(), c.installer ? 1 : 0)
            << line.toStdString();
    }
}

TEST_F(Runner, RefusedLinesTellWhy)
{
    struct Case {
        bool esxi700;
        QStringList line;
        QString printed;
    };
    // With the flag set, known commands are turned down in any letter case, while an unknown one
    // is still reported as unknown. The last two rows check the reasons given without the flag.
    const Case cases[] = {
        {true, {"-stop"}, "Command not allowed.\n"},
        {true, {"-REGISTER"}, "Command not allowed.\n"},
        {true, {"-bogus"}, refusedBecause("Unknown command \"-bogus\"")},
        {false, {"-register", "x"}, refusedBecause("-register takes no parameters")},
        {false, {"help"}, refusedBecause("A command begins with \"-\" or \"/\": \"help\"")},
    };
    for (const Case &c : cases) {
        CGlobal::m_isEsxi700 = c.esxi700;
        EXPECT_EQ(run(c.line), 1);
        EXPECT_EQ(output, c.printed) << c.line.join(' ').toStdString();
    }
}

TEST_F(Runner, RecoveryMarkerGate)
{
    // The file is empty; its presence alone is what counts.
    writeTestFile(kMarker, "");
    // The service is what the pid file names, run from the installed agent's path.
    const QString agent = "/opt/tamsel/bin/tamsel";
    QDir().mkpath("/opt/tamsel/bin");
    // QFile::link() fails if the name is already taken.
    QFile::remove(agent);
    // Lets a plain sleep run under the agent's path, so that it passes for the service. Its 30
    // seconds outlast the loop, and it is killed afterwards.
    ASSERT_TRUE(QFile::link("/bin/sleep", agent));
    qint64 service = 0;
    ASSERT_TRUE(CGlobal::startDetachedProcess(QString(), agent, {"30"}, service));
    writeTestFile(CGlobal::kServicePidFile, QByteArray::number(service));

    struct Case {
        QStringList line;
        bool runs;
    };
    // "-status" alone has to wait but passes with SERVERSETTINGS, in capitals too, so the gate
    // looks at the parameters and not just at the command.
    const Case cases[] = {
        {{"-status"}, false},
        {{"-STATUS", "SERVERSETTINGS"}, true},
        {{"-version"}, true},
        {{"-deployfinish"}, true},
        {{"-clearcertificate"}, true},
        {{"-register"}, false},
    };
    for (const Case &c : cases) {
        TestApplication &application = app(QStringList{kProgram} + c.line);
        const int result = run(application);
        const std::string line = c.line.join(' ').toStdString();
        EXPECT_EQ(application.requests.size(), c.runs ? 1 : 0) << line;
        if (!c.runs) {
            EXPECT_EQ(result, 1) << line;
            EXPECT_EQ(output, "Tamsel initialization is in progress, please retry the command later.\n") << line;
        }
    }
    ::kill(pid_t(service), SIGKILL);
    // Gives the killed process time to disappear. The pid file still names it, and the next run
    // must find no service behind that number.
    CGlobal::sleepMilliseconds(100);
    QFile::remove(agent);

    // Without a service the recovery runs first: its deploy-finish takes the marker away.
    TestApplication &application = app({kProgram, "-status"});
    run(application);
    EXPECT_FALSE(m_threw);
    EXPECT_FALSE(QFileInfo::exists(kMarker));
    const QStringList records = log().take();
    EXPECT_EQ(LogRecords::count(records, "INFO", "In CKestrinApplication::recoverInitialisation()"), 1);
    EXPECT_EQ(LogRecords::count(records, "INFO", "Recovery file successfully deleted after initialisation"), 1);
}

TEST_F(Runner, UpdateModeDecidesTheRoad)
{
    struct Case {
        QStringList states;
        const char *marker;
        const char *command;
        int result;       // 28 and nothing built for a refusal
        bool queued;
    };
    // Only "-deploy" and "-stage" with an empty queue and no completion marker are refused;
    // "-status" goes through on the same state. In the last row the marker and the completed task
    // together let "-deployreboot" take the queued road.
    const Case cases[] = {
        {{}, "None", "-deploy", 28, false},
        {{}, "None", "-stage", 28, false},
        {{}, "None", "-status", 0, true},
        {{"Pending"}, "None", "-deploy", 0, true},
        {{"Complete"}, "None", "-status", 0, true},
        {{"Complete"}, "OstrelQueuedUpdateCompleted", "-deployreboot", 0, true},
    };
    for (const Case &c : cases) {
        // Written anew for each row, so no task or marker of the previous row is left.
        queue(c.states, c.marker);
        TestApplication &application = app({kProgram, c.command});
        const int result = run(application);
        const std::string what = std::string(c.command) + " " + c.states.join(',').toStdString() + " " + c.marker +
                                 " " + output.toStdString();
        EXPECT_EQ(result, c.result) << what;
        if (c.result == 28) {
            EXPECT_TRUE(application.requests.isEmpty()) << what;
            EXPECT_EQ(output, "No action needed, firmware deployment request and Ostrel task queue both are empty.\n")
                << what;
        } else {
            ASSERT_EQ(application.requests.size(), 1) << what;
            EXPECT_EQ(application.requests.first().queued, c.queued) << what;
        }
    }

    // Queue items answered with no JSON at all: the engine road; with a JSON text that does not
    // parse: a queue that could not be read, and no road at all. The mode's items read is the last
    // queue request of the run, after the count read and the store refreshes.
    const QRegularExpression queueRead("^GET /redfish/v1/UpdateService/UpdateTaskQueue",
                                       QRegularExpression::CaseInsensitiveOption);
    queue({"Pending"});
    forgetRequests();
    run({"-deploy"});
    // A run without a fault tells how many queue requests this command makes. If there are 3, a
    // skip of 2 lets the first two be answered normally and spoils only the last.
    const int queueReads = requests().filter(queueRead).size();
    // The count read and the items read must both be there; with a single request the fault would
    // hit the wrong one.
    ASSERT_GE(queueReads, 2);
    for (const char *body : {"no queue here", "{ not json"}) {
        // The brace tells the two bodies apart: text without one is no JSON at all, text with one
        // starts like an object and then fails to parse.
        const bool engineRoad = !QByteArray(body).contains('{');
        ASSERT_TRUE(s_sim->fault("redfish", {{"path", "/redfish/v1/UpdateService/UpdateTaskQueue/"}, {"status", 200},
                                             {"body", body}, {"skip", queueReads - 1}, {"count", 0}}));
        TestApplication &application = app({kProgram, "-deploy"});
        EXPECT_EQ(run(application), engineRoad ? 0 : 1) << body;
        ASSERT_EQ(application.requests.size(), engineRoad ? 1 : 0) << body;
        if (engineRoad)
            EXPECT_FALSE(application.requests.first().queued);
        else
            EXPECT_EQ(output, "The Ostrel task queue could not be read\n");
        // The same mode is logged in both rounds, so the log cannot tell the two outcomes apart;
        // the result and the request do.
        EXPECT_EQ(LogRecords::count(log().take(), "INFO", "Mode of update is detected as 1."), 1) << body;
        s_sim->clearFaults();
    }
}

TEST_F(Runner, ControllerWithoutTaskQueueRefusesFirmwareUpdates)
{
    // Set before the adapter and the application are created, so both meet a legacy controller
    // from their first request on.
    ASSERT_TRUE(s_sim->set("legacy", true));
    CJexAdapter legacy("", false, false);
    CHIntent provider;
    ASSERT_EQ(legacy.getHIntentFromJSONFile("/opt/tamsel/data/TamselProvider.json", provider), 0);
    QByteArray body;
    QString etag;
    // The provider is registered by hand under the legacy path, because the one from the set-up
    // was posted under the Redfish path.
    ASSERT_EQ(legacy.performOperation(OP_RAWPOST, "/rest/v1/Providers", body, etag, provider), 0);
    for (const char *command : {"-stage", "-status"}) {
        // Destroys the old application before the new one is built. The assignment alone would
        // build the new one while the old one still existed.
        m_app.reset();
        m_app = std::make_unique<TestApplication>(QStringList{kProgram, command}, false, false, false);
        const int result = run(*m_app);
        if (QString(command) == "-stage") {
            EXPECT_EQ(result, 28);
            // Other text may come before the message, so only the end is compared.
            EXPECT_TRUE(output.endsWith("\nFirmware update request is not supported\n")) << output.toStdString();
            EXPECT_TRUE(m_app->requests.isEmpty());
        } else {
            ASSERT_EQ(m_app->requests.size(), 1);
            EXPECT_FALSE(m_app->requests.first().queued);
        }
    }
    // One record for two commands: "-status" must not be taken for an update request.
    EXPECT_EQ(LogRecords::count(log().take(), "INFO",
                                "A legacy update is initiated on a VMWare system. Skipping the request"),
              1);
}

TEST_F(Runner, CredentialsNeverReachTheFactory)
{
    struct Case {
        QStringList line;
        QStringList handedOn;
    };
    const QString password = QString("ostrelpassword=") + kPassword;
    // The credentials vanish from the list, and what remains is upper-cased with "=" appended:
    // "serversettings" becomes "SERVERSETTINGS=". The names are recognised in any letter case and
    // at any position.
    const Case cases[] = {
        {{"-status", "ostrelusername=admin", password, "serversettings"}, {"SERVERSETTINGS="}},
        {{"-deploy", "OSTRELUSERNAME=admin", "offlinehighsecurity", password.toUpper()}, {"OFFLINEHIGHSECURITY="}},
        {{"-status", "serversettings", "ostrelcertificate=/nonexistent/cert.pem"}, {"SERVERSETTINGS="}},
    };
    for (const Case &c : cases) {
        TestApplication &application = app(QStringList{kProgram} + c.line);
        EXPECT_EQ(run(application), 0);
        ASSERT_EQ(application.requests.size(), 1);
        EXPECT_EQ(application.requests.first().parameters, c.handedOn) << c.line.join(' ').toStdString();
        // The case is ignored because the second row upper-cases the password along with its name.
        EXPECT_FALSE(application.shownArguments().contains(kPassword, Qt::CaseInsensitive))
            << "the process list no longer shows the password";
    }

    // Used for the run, not stored: the report reads the controller with them.
    forgetRequests();
    TestApplication &application = app({kProgram, "-status", "serversettings", "ostrelusername=admin", password});
    // The recording alone would not contact the controller, so the login could not be seen.
    application.realFactory = true;
    EXPECT_EQ(run(application), 0);
    EXPECT_FALSE(QFile::exists("/opt/tamsel/vital/tamsel_aes"));
    bool loggedIn = false;
    // A POST to a sessions path is the login made with the credentials of the line.
    for (const QJsonObject &request : newRedfish("POST"))
        loggedIn = loggedIn || request.value("path").toString().contains("Sessions");
    EXPECT_TRUE(loggedIn);
}

TEST_F(Runner, SetStoresCredentialsOnlyWhenTheControllerTakesThem)
{
    struct Case {
        bool refused;
        bool diskFull;
        const char *printed;
    };
    // The row that succeeds has to stay last: it leaves the credentials file behind, and the two
    // failing rows expect that there is none.
    const Case cases[] = {
        {true, false, "Ostrel cannot be accessed with the username and password supplied.\n"},
        {false, true, "Error while saving credentials to database.\n"},
        {false, false, "Successfully saved Ostrel credentials. Use the command tamsel -clearostrelcreds to clear stored "
                       "Ostrel credentials.\n"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(s_sim->clearFaults());
        if (c.refused) {
            // The supplied credentials are right, so the refusal has to be forced: the managers
            // page answers 401.
            ASSERT_TRUE(s_sim->fault("redfish", {{"path", "/redfish/v1/Managers/"}, {"status", 401}, {"count", 3}}));
        }
        TestApplication &application =
            app({kProgram, "-set", "ostrelusername=admin", QString("ostrelpassword=") + kPassword});
        application.realFactory = true;
        // A file size limit stands in for a full disk: the credentials cannot be kept.
        struct rlimit limit {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
        // Files may grow to 48 bytes at most; without the simulated full disk the current limit is
        // kept.
        const struct rlimit tiny = {c.diskFull ? 48 : limit.rlim_cur, limit.rlim_max};
        // Writing past the limit raises SIGXFSZ, which would end the test process. Ignored, it
        // lets the write fail with an error instead.
        const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
        const int result = run(application);
        // Put back straight after the run and before any expectation, since the limit holds for
        // the whole process, including files the tests write.
        setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, previousHandler);
        // Credentials refused or not kept fail the command before anything else of it runs.
        const bool failed = c.refused || c.diskFull;
        EXPECT_EQ(result, failed ? 1 : 0);
        EXPECT_FALSE(m_threw);
        EXPECT_EQ(output, c.printed);
        EXPECT_EQ(QFile::exists("/opt/tamsel/vital/tamsel_aes"), !failed);
        ASSERT_EQ(application.requests.size(), failed ? 0 : 1);
        if (!failed) {
            // The command has used up the credentials, so none are passed on to the executor.
            EXPECT_TRUE(application.requests.first().parameters.isEmpty());
        }
    }
}

TEST_F(Runner, PromptsReadSecretsWithoutEcho)
{
    TestApplication &withUser = app({kProgram, "-set", "ostrelusername=admin"});
    int result = -1;
    // Called directly, because run() would capture standard output and take the prompt away from
    // the terminal.
    QString shown = onTerminal([&] { result = withUser.runOnDemandCommand(); },
                               {{"Provide Ostrel password for Ostrel username: ", kPassword}});
    EXPECT_EQ(result, 0);
    // The terminal echoes nothing, so this line end is printed by the program, directly after the
    // prompt and with no password in between.
    EXPECT_TRUE(shown.contains("Provide Ostrel password for Ostrel username: \n")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("Successfully saved Ostrel credentials.")) << shown.toStdString();
    EXPECT_FALSE(shown.contains(kPassword)) << shown.toStdString();

    // Neither file holds a real certificate or key; with the recording factory the command still
    // returns 0.
    writeTestFile("/opt/tamsel/tmp/cert.pem", "certificate");
    writeTestFile("/opt/tamsel/tmp/key.pem", "key");
    TestApplication &withCertificate =
        app({kProgram, "-status", "serversettings", "ostrelcertificate=/opt/tamsel/tmp/cert.pem"});
    // The answers are given in the order of the prompts. "Yes" is accepted with a capital although
    // the prompt spells it in lower case, and it leads to the third question.
    shown = onTerminal([&] { result = withCertificate.runOnDemandCommand(); },
                       {{"Enter private key path :", "/opt/tamsel/tmp/key.pem"},
                        {"Does private key has an associated password(yes/no) :", "Yes"},
                        {"Enter private key password :", "keysecret"}});
    EXPECT_EQ(result, 0);
    // The path and the yes are shown because the program echoes them itself; the key password
    // below must not be.
    EXPECT_TRUE(shown.contains("Enter private key path :\n/opt/tamsel/tmp/key.pem\n")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("(yes/no) :\nYes\n")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("Enter private key password :\n")) << shown.toStdString();
    EXPECT_FALSE(shown.contains("keysecret")) << shown.toStdString();
    ASSERT_EQ(withCertificate.requests.size(), 1);
    EXPECT_EQ(withCertificate.requests.first().parameters, QStringList{"SERVERSETTINGS="});
}

TEST_F(Runner, AnEmptyPasswordFromThePromptEndsTheCommandAtOnce)
{
    TestApplication &application = app({kProgram, "-status", "ostrelusername=admin"});
    // With the real factory an executor would contact the controller, so the absence of requests
    // shows that the command really stopped early.
    application.realFactory = true;
    forgetRequests();
    int result = -1;
    // The driver types a lone newline, which ends the read at once with an empty password.
    const QString shown = onTerminal([&] { result = application.runOnDemandCommand(); },
                                     {{"Provide Ostrel password for Ostrel username: ", ""}});
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(shown.contains("No Ostrel password was given for the Ostrel username.\n")) << shown.toStdString();
    EXPECT_TRUE(application.requests.isEmpty()) << "no executor runs";
    EXPECT_TRUE(newRedfish().isEmpty()) << "the controller is not asked";
}

TEST_F(Runner, MiniIsoLeavesTheOperationModeOffline)
{
    struct Case {
        QStringList line;
        bool offline;
    };
    // The mode becomes Offline for "-help" and "-status". A deregistration and a line that does
    // not parse leave it as it was.
    const Case cases[] = {
        {{"-help"}, true},
        {{"-deregister"}, false},
        {{"-nosuchcommand"}, false},
        {{"-status"}, true},
    };
    for (const Case &c : cases) {
        // Set back in each round, because an earlier one may have left it Offline.
        writeSettings({{"OperationMode", "Online"}});
        run(app(QStringList{kProgram} + c.line, false, true));
        EXPECT_EQ(controllerPage(kSettingsPage).value("OperationMode").toString(), c.offline ? "Offline" : "Online")
            << c.line.join(' ').toStdString();
    }
}

TEST_F(Runner, StartWithoutArgumentsMigratesOfflineThenRefusesTheLine)
{
    for (const char *operationMode : {"Offline", "Online"}) {
        // The provider is of this version, so no migration is due and only the operation mode can
        // cause a new registration.
        registerWithPages({{"ServiceState", "Running"}, {"@odata.type", "#Tamsel.v4_2_0.Tamsel"}},
                          {{"OperationMode", operationMode}});
        forgetRequests();
        // "/svc" does not count as a command, so the line is refused with 1 as one without any.
        EXPECT_EQ(run(app({"tamsel ", "/svc"})), 1);
        EXPECT_EQ(output, refusedBecause("No command was given"));
        // The provider is posted again in the Offline round although the line itself is refused,
        // so this step does not depend on a valid command.
        EXPECT_EQ(requests().filter("POST /redfish/v1/Providers").isEmpty(), QString(operationMode) != "Offline")
            << operationMode;
    }
}
