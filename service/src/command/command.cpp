/*
 * Turns a command's keyword and parameter text into a command object, or into a false result,
 * usually with a refusal text in m_rejection. initCommand() resets the state, then
 * validateParameters() picks a validator by command index. Most validators split the text at
 * blanks into name=value words; accepted values are collected in m_parametersObject through
 * addParameter(), and buildCommandObject() fills m_commandObject only when validation succeeds.
 * The masking helpers prepare words for logs and refusals, since the text may hold credentials.
 */
#include "command.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "global.h"
#include "globalconstants.h"
#include "logger.h"
#include "serviceconstants.h"
#include "setoptionvalue.h"
#include "wordcompare.h"

namespace {

// The numbers are shared with the internal table below: none occurs twice across the two. They
// select the value check and are stored as parameter_index, so a new option needs a number unused
// in both tables.
const QHash<QString, int> kPublicSetOptions = {
    {"POLLINGINTERVALINMINUTES", 1}, {"MODE", 2}, {"STAGINGDIRECTORY", 3}, {"FORCE", 4},
    {"IGNOREWARNINGS", 5}, {"OPTIONALCOMPONENTS", 6}, {"ACTION", 7}, {"REBOOTMESSAGE", 8},
    {"REBOOTDELAY", 9}, {"BASELINEURI", 10}, {"SAVELOGS", 11}, {"STAGERETRYCOUNT", 12},
    {"TPMBYPASSFLAG", 13}, {"INSTALLSTAGEOCCURREDMODE", 21}, {"REBOOTALLOWED", 23},
    {"ENABLEOSTRELQUEUEDUPDATES", 24}, {"OSTRELUSERNAME", 25}, {"OSTRELPASSWORD", 26},
    {"OSTRELCERTIFICATE", 28}};

const QHash<QString, int> kInternalSetOptions = {
    {"OPERATIONREQUESTOR", 14}, {"ISSELFUPDATE", 15}, {"SELFUPDATESTATUS", 16}, {"TAMSELCOMPNAME", 17},
    {"ULVAANDRAMLOPID", 18}, {"REQUESTSTATUS", 19}, {"BASELINEVERSION", 20}, {"VERIFY", 22},
    {"DIRECTDEPLOY", 27}, {"UPDATESUBOPERATIONALLOWED", 29}};

const QStringList kCredentialNames = {"OSTRELUSERNAME", "OSTRELPASSWORD", "OSTRELCERTIFICATE"};

// The upper-cased text before the first "=", or the whole word when there is none: "mode=x" and
// "MODE" both give "MODE".
QString wordName(const QString &word)
{
    return word.section(QLatin1Char('='), 0, 0).toUpper();
}

// The second "="-part of a word; a value cannot contain "=".
QString wordValue(const QString &word)
{
    return word.section(QLatin1Char('='), 1, 1);
}

} // namespace

// Masking comes before escaping, so the credential pattern is matched against the text as it was
// given.
QString CCommand::shownWord(const QString &word)
{
    return CGlobal::escapeForLog(maskArgument(word));
}

QString CCommand::maskArgument(const QString &argument)
{
    // From the first credential word on (at the start, after a blank, a quote or an option sign),
    // the rest of the argument is its value, whatever it holds.
    static const QRegularExpression credential(QStringLiteral("(^|[\\s\"'/-])(OSTRELPASSWORD|OSTRELUSERNAME)="),
                                               QRegularExpression::CaseInsensitiveOption);
    // The name and its "=" stay readable and all after them is replaced: for "a ostrelpassword=b
    // c" the text up to the "=" is kept, and "b c" gives way to the mask.
    const QRegularExpressionMatch match = credential.match(argument);
    return match.hasMatch() ? argument.left(match.capturedEnd()) + CREDENTIAL_MASK : argument;
}

QString CCommand::maskArguments(const QStringList &arguments)
{
    QStringList masked;
    for (const QString &argument : arguments)
        masked << maskArgument(argument);
    return masked.join(QLatin1Char(' '));
}

QString CCommand::maskCredentials(const QString &commandLine)
{
    return maskArguments(commandLine.split(QLatin1Char(' '), Qt::KeepEmptyParts));
}

CCommand::CCommand(int commandIndex, const QString &keyword, const QString &parameters,
                   CTamselMetadataInterface *metadata)
    : m_metadata(metadata)
{
    initCommand(commandIndex, keyword, parameters);
}

// Gives the command fresh objects, so parameters collected for an earlier command cannot reach
// this one. The index of -1 marks parameters that are not -set options; only the -set validator
// changes it. The option tables are filled for CMD_SET alone.
void CCommand::initCommand(int commandIndex, const QString &keyword, const QString &parameters)
{
    m_commandIndex = commandIndex;
    m_currentParameterIndex = -1;
    m_keyword = keyword;
    m_parameters = parameters;
    m_rejection.clear();
    m_parametersObject = HSharedPtr(new CHIntent());
    m_commandObject = HSharedPtr(new CHIntent());
    if (commandIndex == CMD_SET)
        initSetOptionTables(m_publicSetOptions, m_internalSetOptions);
}

// Empty parts are kept, so an empty text gives one empty word rather than none, and two blanks in
// a row give an empty word between them. The validators meet such a word as an unknown name.
QStringList CCommand::words() const
{
    return m_parameters.split(QLatin1Char(' '), Qt::KeepEmptyParts);
}

// Returns false so that a validator can record the reason and fail in one statement. A later call
// replaces an earlier reason, which is why loops that go on after a refusal guard the call with
// ok.
bool CCommand::reject(const QString &why)
{
    m_rejection = why;
    return false;
}

QString CCommand::missingValue(const QString &name)
{
    return QString("%1 needs \"=\" and a value: %1=<value>").arg(name.toLower());
}

// Masks the whole text before splitting it, because a credential value may hold blanks and its
// later words would not be recognised one by one. The list is then padded with masks to at least
// the length of words(), so both can be read with the same index. For "x ostrelpassword=a b",
// words() has three entries, and the part "b" is covered by the mask.
QStringList CCommand::shownWords() const
{
    QStringList shown = maskArgument(m_parameters).split(QLatin1Char(' '), Qt::KeepEmptyParts);
    for (int count = words().size(); shown.size() < count;)
        shown << CREDENTIAL_MASK;
    return shown;
}

QString CCommand::shownParameter(const QString &word) const
{
    // The first word of that text: a refusal names the first word it refuses.
    return CGlobal::escapeForLog(shownWords().value(words().indexOf(word), CREDENTIAL_MASK));
}

QString CCommand::unknownParameter(const QString &word) const
{
    return QString("-%1 does not take \"%2\"").arg(m_keyword.toLower(), shownParameter(word));
}

void CCommand::addParameter(const QString &name, const QString &value)
{
    bool ok = false;
    // The list has to exist before anything is appended, so the first parameter creates it empty.
    if (m_parametersObject->getHIntentList("parameter", ok).isEmpty())
        m_parametersObject->setHIntentList("parameter", HIntentList(), true);
    CHIntent parameter;
    parameter.setString(PARAMETER_NAME, name);
    parameter.setString(PARAMETER_VALUE, value);
    parameter.setInt("parameter_index", m_currentParameterIndex);
    m_parametersObject->appendToHIntentList("parameter", &parameter, true);
}

void CCommand::buildCommandObject()
{
    m_commandObject->setString("command_name", m_keyword);
    m_commandObject->setInt("command_index", m_commandIndex);
    m_commandObject->setHIntent("parameters", m_parametersObject, true);
    m_commandObject->setClassName("command");
}

// The test is for an empty text, so even a single blank counts as a parameter.
bool CCommand::validateNoParameters()
{
    if (!m_parameters.isEmpty())
        return reject(QString("-%1 takes no parameters").arg(m_keyword.toLower()));
    buildCommandObject();
    return true;
}

// Goes through all words even after a refusal but keeps only the first refused one as the reason.
// Permitted words are still collected then, yet no command object is built from them. A name
// without "=" is accepted with an empty value, as "simulate" needs.
bool CCommand::validateKeyValueParameters(const QStringList &permitted)
{
    bool ok = true;
    for (const QString &word : words()) {
        const QString name = wordName(word);
        if (isAnyOf(name, permitted))
            addParameter(name, wordValue(word));
        else if (ok)
            ok = reject(unknownParameter(word));
    }
    if (ok)
        buildCommandObject();
    return ok;
}

bool CCommand::validateParameters()
{
    // A name-list command: no parameters at all, or only permitted names.
    auto nameList = [this](const QStringList &names) {
        // The empty text has to be tried first: split into words it would give one empty name,
        // which is on no list. When there is text, the reason recorded by the first check is
        // replaced if the second one refuses as well.
        return validateNoParameters() || validateKeyValueParameters(names);
    };
    switch (m_commandIndex) {
    case CMD_HELP:
    case CMD_DEREGISTER:
    case CMD_ISSELFUPDATE:
    case CMD_IMPORTCONFIGFROMBUNDRA:
    case CMD_CLEAROSTRELCREDS:
    case CMD_CLEARCERTIFICATE:
        return validateNoParameters();
    case CMD_REGISTER:
        // When m_isEsxi700 is set, the command fails before any validator runs, so no reason is
        // recorded; the same holds for start and stop below. An unknown command index also fails
        // without one.
        return !CGlobal::m_isEsxi700 && validateNoParameters();
    case CMD_STATUS:
        TLOG(LOG_INFO, "Inside the validate parameter check for status");
        return nameList(QStringList{"serversettings"} + kCredentialNames);
    case CMD_STAGE:
        return nameList(QStringList{"simulate"} + kCredentialNames);
    case CMD_DEPLOY:
        return nameList({"simulate", "noautoverify", "OSTRELUSERNAME", "OSTRELPASSWORD", "offlinehighsecurity",
                         "OSTRELCERTIFICATE"});
    case CMD_DEPLOYREBOOT:
        return nameList(QStringList{"noautoverify"} + kCredentialNames);
    case CMD_ACTIVATE:
    case CMD_VERIFY:
        return nameList(QStringList{"force"} + kCredentialNames);
    case CMD_CLEARSTAGING:
        return nameList({"OSTRELUSERNAME", "OSTRELPASSWORD"});
    case CMD_STOP:
    case CMD_START:
        return !CGlobal::m_isEsxi700 && nameList(kCredentialNames);
    case CMD_SET:
        return validateParametersSetCommand();
    case CMD_IMPORTCONFIG:
    case CMD_ADDCERTIFICATE:
        return validateParametersImportConfigCommand();
    case CMD_EXPORTCONFIG:
        return validateParametersExportConfigCommand();
    case CMD_VERSION:
        return validateParametersVersionCommand();
    case CMD_DEPLOYFINISH:
        return validateParametersInstallFinishCommand("validateParametersInstallFinishCommand");
    case CMD_OSTRELQUEUEDUPDATE:
        return validateParametersInstallFinishCommand("validateParametersOstrelQueuedUpdateCommand");
    case CMD_CONFIGURE:
        return validateParametersConfigureCommand();
    case CMD_IMPORTKEYS:
        return validateParametersImportKeysCommand();
    default:
        return false;
    }
}

// An unknown option does not end the loop: the first is kept as the reason while the remaining
// words are still checked. A missing "=", a second "=" or a refused value ends it at once. In each
// of these cases no command object is built.
bool CCommand::validateParametersSetCommand()
{
    bool ok = true;
    for (const QString &word : words()) {
        const QString name = wordName(word);
        const auto option = m_publicSetOptions.constFind(name);
        if (option == m_publicSetOptions.constEnd()) {
            // The name is taken from the masked form of the word, and only the part before "=" is
            // shown, so the value does not appear in the refusal.
            if (ok)
                ok = reject(QString("-set has no option \"%1\"").arg(wordName(shownParameter(word)).toLower()));
            continue;
        }
        if (!word.contains(QLatin1Char('=')))
            return reject(missingValue(name));
        // What follows a second "=" would be dropped from the value.
        if (word.count(QLatin1Char('=')) > 1) {
            displayValidationMessage(QString("Invalid options: A value for %1 cannot contain \"=\"").arg(name), false);
            return false;
        }
        // addParameter() stores this index with the parameter, so it has to be set before the
        // call.
        m_currentParameterIndex = option.value();
        QString value = wordValue(word);
        if (!validateSetOptionValue(option.value(), value, false))
            return false;
        addParameter(name, value.trimmed());
    }
    if (ok)
        buildCommandObject();
    return ok;
}

namespace {
// The file a settings command names, written bare or as "filename=<path>".
QString fileNameArgument(const QString &parameters)
{
    const QString text = parameters.trimmed();
    const QLatin1String prefix("filename=");
    return text.startsWith(prefix, Qt::CaseInsensitive) ? text.mid(prefix.size()).trimmed() : text;
}
} // namespace

// Takes the whole text as one path instead of splitting it, so a file name may contain blanks. The
// file must already exist.
bool CCommand::validateParametersImportConfigCommand()
{
    const QString path = fileNameArgument(m_parameters);
    if (path.isEmpty())
        return reject(QString("-%1 needs a file name").arg(m_keyword.toLower()));
    if (!QFileInfo::exists(path))
        return reject(QString("The file %1 does not exist").arg(shownWord(path)));
    addParameter("FILENAME", path);
    buildCommandObject();
    return true;
}

// The file itself need not exist, but its folder is created when absent: for
// "filename=/a/b/c.json" that is "/a/b". An empty path is accepted and passed on as an empty
// FILENAME. When the folder cannot be created, the parameter is added but no command object is
// built.
bool CCommand::validateParametersExportConfigCommand()
{
    const QString path = fileNameArgument(m_parameters);
    bool ok = true;
    if (!path.isEmpty() && !QFileInfo(path).dir().exists()) {
        const QString absolute = QFileInfo(path).absolutePath();
        TLOG(LOG_INFO, QString("Absolute path of the file is %1").arg(CGlobal::escapeForLog(absolute)));
        QDir dir(absolute);
        // makePath rewrites the path it is given: the folder is named as the user gave it.
        QString created = absolute;
        ok = CGlobal::makePath(dir, created);
        TLOG(LOG_INFO, ok ? "Successfully created the location provided" : "Could not create the provided location");
        if (!ok)
            reject(QString("The folder %1 could not be created").arg(shownWord(absolute)));
    }
    addParameter("FILENAME", path);
    if (ok)
        buildCommandObject();
    return ok;
}

bool CCommand::validateParametersVersionCommand()
{
    if (m_parameters.isEmpty()) {
        buildCommandObject();
        return true;
    }
    // The comparison covers the whole text, so "short" followed by anything else is refused. The
    // name is stored in the case the user typed.
    if (m_parameters.compare(QLatin1String("short"), Qt::CaseInsensitive) != 0)
        return reject(unknownParameter(m_parameters));
    addParameter(m_parameters, QString(""));
    buildCommandObject();
    return true;
}

bool CCommand::validateParametersInstallFinishCommand(const QString &validatorName)
{
    // Credentials are no parameters here and a value may hold blanks, so from the first
    // credential word on nothing of the text is logged, word by word either.
    const QString logged = maskArgument(m_parameters);
    TLOG(LOG_INFO, QString("Inside %1 rest of the command %2").arg(validatorName, CGlobal::escapeForLog(logged)));
    const QStringList loggedWords = shownWords();
    const QStringList parameterWords = words();
    bool result = false;
    // The index runs over words(), and loggedWords is at least as long, so each word has its
    // masked counterpart for the log.
    for (int i = 0; i < parameterWords.size(); ++i) {
        const QString &word = parameterWords[i];
        const QString &shown = loggedWords[i];
        const QString name = wordName(word);
        TLOG(LOG_INFO, QString("Parameter name %1").arg(CGlobal::escapeForLog(wordName(shown))));
        if (name != QLatin1String("TAMSELRETURNCODE")) {
            // An empty text arrives here as one empty word, which validateNoParameters() accepts;
            // with any text present it fails and the word is named as unknown.
            result = validateNoParameters() || reject(unknownParameter(word));
            continue;
        }
        if (!word.contains(QLatin1Char('=')))
            return reject(missingValue(name));
        const QString value = wordValue(word);
        TLOG(LOG_INFO, QString("Parameter value %1").arg(CGlobal::escapeForLog(wordValue(shown))));
        addParameter(name, value.trimmed());
        result = true;
    }
    if (result)
        buildCommandObject();
    return result;
}

bool CCommand::validateParametersConfigureCommand()
{
    for (const QString &word : words()) {
        const QString name = wordName(word);
        if (name == QLatin1String("OPTIONS")) {
            const QString text = wordValue(word);
            if (!word.contains(QLatin1Char('=')))
                return reject(missingValue(name));
            // The value only has to contain one of the two names, in any case, so
            // "options=bios,localstorage" passes and is stored whole.
            if (!(text.contains("BIOS", Qt::CaseInsensitive) || text.contains("LOCALSTORAGE", Qt::CaseInsensitive)))
                return reject("options= names bios or localstorage");
            addParameter(name, text.trimmed());
        } else if (name == QLatin1String("SERVERSETTINGS") || name == QLatin1String("STAGE")) {
            addParameter(name, QString(""));
        } else {
            return reject(unknownParameter(word));
        }
    }
    buildCommandObject();
    return true;
}

bool CCommand::validateParametersImportKeysCommand()
{
    for (const QString &word : words()) {
        const QString path = wordValue(word);
        if (wordName(word) != QLatin1String("DIR"))
            return reject(unknownParameter(word));
        if (!word.contains(QLatin1Char('=')))
            return reject(missingValue("DIR"));
        // An empty value after "dir=" fails here too, as an empty path does not exist. The word
        // was split at blanks, so the path cannot contain any.
        if (!QFileInfo::exists(path))
            return reject(QString("The folder %1 does not exist").arg(shownWord(path)));
        // The path is stored under the command's keyword, not under "DIR"; code reading the
        // parameter has to look for that name.
        addParameter(m_keyword, path);
    }
    buildCommandObject();
    return true;
}

// The public table is replaced as a whole, while the internal options are inserted into what that
// table already holds, overwriting entries of the same name.
void CCommand::initSetOptionTables(QHash<QString, int> &publicTable, QHash<QString, int> &internalTable)
{
    publicTable = kPublicSetOptions;
    for (auto it = kInternalSetOptions.constBegin(); it != kInternalSetOptions.constEnd(); ++it)
        internalTable.insert(it.key(), it.value());
}

// Both conditions must hold: the index belongs to the self-update options and a self-update is
// running. The option's name is ignored.
bool CCommand::isInternalOptionAllowed(int optionIndex, const QString &, bool isSelfUpdate)
{
    return isSelfUpdateOnlyOption(optionIndex) && isSelfUpdate;
}
