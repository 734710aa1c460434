/*
 * Checks how esxcli console text, exit status lines and return codes become a numeric type and a
 * message identifier, and how a component's name and version are read from a key and value
 * listing. A parser keeps the result of its last parse, so the shared helper resets it, parses and
 * then fetches the result. Other tests call the steps one by one to pin down that state: what
 * holds before a parse, after a reset, and after a refused downgrade.
 */
#include "esxclioutputparser.h"
#include "logrecords.h"

#include <gtest/gtest.h>

namespace {

struct Outcome {
    int type;
    QString id;
};

// Kind 0 reads console result sections and kind 1 looks for an exit status. The type starts at
// -99, which no case expects, so a result that was never filled in cannot pass for a real one.
Outcome parseConsole(CEsxcliOutputParser &parser, const QString &text, int kind = 0)
{
    // Callers reuse one parser for many texts; without the reset, state of the text before could
    // show in this result.
    parser.reset();
    EXPECT_EQ(parser.parse(text, kind), 0);
    Outcome outcome{-99, QString()};
    EXPECT_EQ(parser.getResult(&outcome.type, &outcome.id), 0);
    return outcome;
}

} // namespace

TEST(EsxcliOutputParser, ConsoleOutputToResult)
{
    struct Case {
        const char *output;
        int type;
        const char *id;
    };
    // Only the word true, in any letter case, asks for a reboot: TRUE gives type 1, yes gives 0.
    // An unchanged host gives type 2 with Success, but a reboot flag outranks it and gives 1. A
    // missing or unknown message gives 7. Under the bracketed error headers the text decides as
    // well: a dependency error is 6 when it speaks of the acceptance level and 7 otherwise, while
    // a downgrade error is 3 whatever follows it.
    const Case cases[] = {
        {"Installation Result\n   Message: Operation finished successfully.\n   Reboot Required: false", 0, "Success"},
        {"Installation Result:\n   Message: Operation finished successfully.\n   Reboot Required: true", 1,
         "SystemResetRequired"},
        {"Installation Result\n   Message: Operation finished successfully.\n   Reboot Required: yes", 0, "Success"},
        {"Installation Result\n   Message: Operation finished successfully.", 0, "Success"},
        {"Installation Result\n   Message: The update completed successfully, but the system needs to be rebooted "
         "for the changes to be effective.\n   Reboot Required: TRUE",
         1, "SystemResetRequired"},
        {"Installation Result\n   Message: HOST IS NOT CHANGED.\n   Reboot Required: false", 2, "Success"},
        {"Installation Result\n   Message: Host is not changed.\n   Reboot Required: true", 1, "SystemResetRequired"},
        {"Installation Result\n   Message: Something else happened", 7, "UpdateFailed"},
        {"Installation Result\n   Reboot Required: false", 7, "UpdateFailed"},
        // The header lookup is exact: a lower-case header is unknown although its lines are attributes.
        {"installation result\n   Message: Operation finished successfully.", 7, "UpdateFailed"},
        {"  \n\n", 7, "UpdateFailed"},
        {"", 7, "UpdateFailed"},
        {"[InstallationError]\n Could NOT find a trusted signer: self signed", 100, "UpdateInvalidFile"},
        {"[InstallationError]\n Disk full", 7, "UpdateFailed"},
        {"[DependencyError]\n VIB requires a higher level; change the host acceptance level to Community", 6,
         "UpdateDependencyFailure"},
        {"[DependencyError]\n VIB net-drv requires vmkapi_2_5_0_0", 7, "UpdateFailed"},
        {"[ComponentDowngradeError]\n anything: at all", 3, "UpdateFailed"},
        {"   [ComponentDowngradeError]   ", 3, "UpdateFailed"},
        {"Something went wrong", 7, "UpdateFailed"},
    };
    CEsxcliOutputParser parser;
    for (const Case &c : cases) {
        const Outcome outcome = parseConsole(parser, c.output);
        EXPECT_EQ(outcome.type, c.type) << c.output;
        EXPECT_EQ(outcome.id, c.id) << c.output;
    }
}

TEST(EsxcliOutputParser, AttributeValuesKeepTheirColonsAndUnknownTextIsLogged)
{
    LogRecords log;
    CEsxcliOutputParser parser;
    // The message is everything after the first colon: the known phrase follows a second one.
    const Outcome outcome =
        parseConsole(parser, "Installation Result\n   Message: note: Operation finished successfully.\nno colon here\n"
                             "   Reboot Required: true");
    // Type 1 needs both the success phrase and the reboot line. The reboot line comes after the
    // line without a colon, so such a line is skipped and does not end the parse.
    EXPECT_EQ(outcome.type, 1);
    EXPECT_EQ(LogRecords::count(log.take(), "INFO", "Ignoring line [no colon here]"), 1);

    // The result is not looked at here, only the error record that an empty text leaves.
    parseConsole(parser, "");
    const QStringList records = log.take();
    EXPECT_EQ(LogRecords::count(records, "ERROR", "ESXCLI console output has an unknown header string = []"), 1);
}

TEST(EsxcliOutputParser, KindsAndStateAroundAParse)
{
    CEsxcliOutputParser parser;
    int type = -5;
    QString id = "untouched";
    // Before any parse there is no result, which getResult tells by returning 1.
    EXPECT_EQ(parser.getResult(&type, &id), 1);
    // An unknown kind makes parse return 1 but still leaves a result, type 100 with UpdateFailed.
    // The helper is not used because it expects parse to return 0.
    EXPECT_EQ(parser.parse("Installation Result", 2), 1);
    EXPECT_EQ(parser.getResult(&type, &id), 0);
    EXPECT_EQ(type, 100);
    EXPECT_EQ(id, "UpdateFailed");
    // A reset takes the stored result away again, so the parser is back to the state before its
    // first parse.
    parser.reset();
    EXPECT_EQ(parser.getResult(&type, &id), 1);

    struct Case {
        const char *output;
        int type;
        const char *id;
    };
    // The first exit status in the text counts, so "0 then 1" is a success. A number without an
    // identifier of its own keeps its value as the type, as 12 does. A number that does not fit an
    // int gives 7: 4294967296 is 2 to the power of 32, and cutting it to 32 bits would leave 0, a
    // false success.
    const Case exitStatus[] = {{"done\nExit Status: 3\n", 3, "AlreadyUpToDate"},
                               {"Exit Status: 12", 12, "UpdateFailed"},
                               {"Exit Status: 0 then Exit Status: 1", 0, "Success"},
                               {"no status", 7, "UpdateFailed"},
                               {"Exit Status: 99999999999", 7, "UpdateFailed"},
                               {"Exit Status: 4294967296", 7, "UpdateFailed"}};
    for (const Case &c : exitStatus) {
        const Outcome outcome = parseConsole(parser, c.output, 1);
        EXPECT_EQ(outcome.type, c.type) << c.output;
        EXPECT_EQ(outcome.id, c.id) << c.output;
    }
}

TEST(EsxcliOutputParser, ReturnCodeTable)
{
    // Codes without a meaning of their own, such as 8, 127 or -1, fall back to UpdateFailed. Code
    // 100 is InternalError here, although console texts of type 100 carry other identifiers.
    const QMap<int, QString> expected = {
        {0, "Success"},       {1, "SystemResetRequired"}, {2, "AlreadyUpToDate"},         {3, "AlreadyUpToDate"},
        {4, "UpdateFailed"},  {5, "UpdateCancelled"},     {6, "UpdateDependencyFailure"}, {7, "UpdateFailed"},
        {8, "UpdateFailed"},  {9, "UpdateFailed"},        {100, "InternalError"},         {127, "UpdateFailed"},
        {-1, "UpdateFailed"},
    };
    CEsxcliOutputParser parser;
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        parser.reset();
        QString id;
        parser.setResultFromReturnCode(it.key(), &id);
        EXPECT_EQ(id, it.value()) << it.key();
    }
    // After a downgrade refusal, code 3 is a failure rather than "already up to date".
    parseConsole(parser, "[ComponentDowngradeError]");
    // There is no reset between the two texts. The second header differs only in letter case and
    // must not undo what the refusal before it left behind, so code 3 still gives UpdateFailed.
    parser.parse("[componentdowngradeerror]", 0);
    QString id;
    parser.setResultFromReturnCode(3, &id);
    EXPECT_EQ(id, "UpdateFailed");
}

TEST(EsxcliOutputParser, NameAndVersionFromKeyValueListing)
{
    struct Case {
        const char *listing;
        const char *version;
        const char *name;
    };
    // The version comes from DisplayVersion, so the Version value 9.9 is passed over. The name is
    // what lies between the first and second equals sign, so "a=b" gives "a". Without a version
    // the name is not handed out either, even if the listing has one.
    const Case cases[] = {
        {"Component.Info.DisplayName.string=Network driver\nComponent.Info.Name.string=net-drv\n"
         "Component.Info.Version.string=9.9\nComponent.Info.DisplayVersion.string=2.1.0-1OEM.700\n",
         "2.1.0-1OEM.700", "net-drv"},
        {"Component.Info.DisplayVersion.string=2.2.0\nComponent.Info.Name.string=a=b\n", "2.2.0", "a"},
        // A name line needs "Name" as its third dotted piece.
        {"X.Name.string=v\nComponent.Info.DisplayVersion.string=1.0\n", "1.0", "(unchanged)"},
        {"Component.Info.DisplayName.string=net\nComponent.Info.DisplayVersion.string=1.0", "1.0", "(unchanged)"},
        {"Component.Info.Name.string=net-drv\n", "", "(unchanged)"},
        {"[NoMatchError]\n No component matching 'net-drv'.", "", "(unchanged)"},
        {"", "", "(unchanged)"},
    };
    LogRecords log;
    // The lookup works on a const parser and leaves no state behind, so no reset is needed between
    // listings.
    const CEsxcliOutputParser parser;
    for (const Case &c : cases) {
        QString name = "(unchanged)";
        EXPECT_EQ(parser.getComponentNameAndVersion(c.listing, &name), c.version) << c.listing;
        EXPECT_EQ(name, c.name) << c.listing;
    }
    // Five of the seven listings are incomplete: two lack a usable name, one lacks the version and
    // two lack both.
    EXPECT_EQ(LogRecords::count(log.take(), "ERROR", "Component name or version could not be parsed"), 5);
}
