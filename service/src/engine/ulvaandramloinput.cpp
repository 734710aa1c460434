// The engine's encrypted input file and its command line.
#include "ulvaandramloadapter.h"

#include "cryptointerfacelinux.h"
#include "engineconstants.h"
#include "global.h"
#include "jexadapter.h"
#include "jexinterface.h"
#include "logger.h"
#include "recordtext.h"
#include "serviceconstants.h"
#include "tamselmetadatainterface.h"

namespace {

const int kEngineKeySize = 16;
const int kSessionKey = 0;
// The engine version is compared with this as a number: "7.5" becomes 7.5 and gets an input file
// without credentials, "8.1" gets them. A version text that is no number converts to 0 and so
// counts as too old.
const double kCredentialsVersion = 8.1;
const QString kDebugLogDirectoryName = QStringLiteral("dramlodebuglogdir");
const QString kOmitFailedDependency = QStringLiteral("ONFAILEDDEPENDENCY=OMITCOMPONENT");

// A UTF-16 unit up to 0xff passes: "é" (0xe9) does, "€" (0x20ac) does not. An empty text passes.
bool isLatin1(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() > 0xff)
            return false;
    return true;
}

} // namespace

// The version decides where the bypass goes: 7.4 and 7.5 take it as an option in the arguments,
// other versions as a line in the input text. One call changes one of the two, so a caller has to
// use both. With no metadata interface, no adapter or an absent module both stay as they were.
void CUlvaanDramloAdapter::addTpmBypass(QStringList &arguments, QString &text)
{
    trace("addTpmBypass");
    CJexAdapter *adapter = m_metadataInterface ? m_metadataInterface->jexInterface()->adapter() : nullptr;
    if (!adapter || adapter->isTpmModuleAbsent())
        return;
    TLOG(LOG_INFO, "TPMModule is Enabled and Present, hence passing tpmbypass flag");
    TLOG_AUDIT(LOG_INFO, QString("Dramlo version %1 ").arg(m_engineVersion), kAuditServiceLog);
    if (m_engineVersion == "7.4") {
        arguments << OPT_TPM_BYPASS;
    } else if (m_engineVersion == "7.5") {
        arguments << OPT_IGNORE_TPM;
    } else {
        TLOG(LOG_INFO, "Added TPMBYPASS=YES in the inputfile");
        // The closing newline is needed because runOperation appends the result of
        // prepareInputFileContents directly behind this text; without it the next setting would
        // run into this line.
        text += "TPMBYPASS=YES\n";
    }
}

// Collects the settings as lines, joins and logs them, and appends the credentials section after
// that, so the logged text holds no password. The text has no newline at its end.
QString CUlvaanDramloAdapter::prepareInputFileContents(const QString &operation)
{
    trace("prepareInputFileContents");
    QStringList lines;
    if (m_newerBuild) {
        const QString staging = m_metadataInterface->getString(NS_TAMSEL, "StagingDirectory");
        QString directory = staging + '/' + kDebugLogDirectoryName;
        TLOG(LOG_INFO, QString("Path for dramlo debug log directory: %1").arg(CGlobal::escapeForLog(directory)));
        // Tested on the staging path itself, since the directory built from it is no longer empty
        // once the slash and the folder name are added.
        if (staging.isEmpty()) {
            TLOG(LOG_INFO, QString("TEMP path is empty passing %1 as debuglogdir").arg(m_engineDirectory));
            directory = m_engineDirectory;
        }
        lines << "DEBUGLOGDIR=" + directory;
    }
    lines << "SILENT=YES" << "SOURCEPATH=" + m_sourcePath;
    const bool directDeploy = m_metadataInterface->getBool(NS_SETTINGS, "DirectDeploy");
    // Staging and verifying are dry runs that put their combined report into m_engineDirectory,
    // the place where readCombinedReport looks first. A deployment gets none of these report
    // settings.
    if (operation != ENGINE_OPERATION_DEPLOY)
        lines << "DRYRUN=YES" << "COMBINED_REPORT=YES" << kOmitFailedDependency << "REPORTDIR=" + m_engineDirectory;
    else if (directDeploy)
        lines << kOmitFailedDependency;
    const HSharedPtr options = m_metadataInterface->getHIntent(NS_SETTINGS, "InstallationOptions");
    const bool softwareOnly = flagOf(options, "SoftwareOnly");
    const bool firmwareOnly = flagOf(options, "FirmwareOnly");
    // With both flags set, stage and deploy get FORCEALL, while verify gets no restriction,
    // because there the two flags cancel each other out. Rewrite and Downgrade are left out for
    // verify.
    if (operation != ENGINE_OPERATION_VERIFY) {
        if (softwareOnly && firmwareOnly)
            lines << "FORCEALL=YES";
        else if (softwareOnly)
            lines << "SOFTWAREONLY=YES";
        else if (firmwareOnly)
            lines << "ROMONLY=YES";
        if (flagOf(options, "Rewrite"))
            lines << "REWRITE=YES";
        if (flagOf(options, "Downgrade"))
            lines << "DOWNGRADE=YES";
    } else if (softwareOnly != firmwareOnly) {
        lines << (firmwareOnly ? "ROMONLY=YES" : "SOFTWAREONLY=YES");
    }
    QString text = lines.join('\n');
    TLOG(LOG_INFO, QString("Dramlo input file content is %1").arg(CGlobal::escapeForLog(text)));
    if (m_engineVersion.toDouble() < kCredentialsVersion)
        return text;
    QString userName;
    QString password;
    m_metadataInterface->jexInterface()->adapter()->getPlainCredentials(userName, password);
    if (userName.isEmpty() || password.isEmpty())
        return text;
    // A character the file cannot carry would send another password than the stored one.
    if (!isLatin1(userName) || !isLatin1(password)) {
        TLOG(LOG_ERROR, "The stored controller credentials hold characters the engine input file cannot carry; "
                        "the engine runs without them");
        password.fill(QChar(0));
        return text;
    }
    // The two empty entries become two newlines when joined: the first ends the last setting, the
    // second leaves a blank line before the section.
    text += QStringList({"", "", INPUT_TARGETS_SECTION, INPUT_HOST_LOCALHOST, INPUT_USE_CURRENT_CREDENTIAL,
                         INPUT_OSTREL_USERNAME + '=' + userName, INPUT_OSTREL_PASSWORD + '=' + password,
                         INPUT_END_SECTION})
                .join('\n');
    // The returned text still holds the password, so the caller has to overwrite it once it is
    // encrypted, as runOperation does.
    password.fill(QChar(0));
    TLOG(LOG_INFO, "Additional information required by Dramlo to run in Ostrel High Security Mode is added");
    return text;
}

// Returns 0 on success. The key is handed out as the last step, so after a failure the caller's
// key is unchanged, though an encrypted file may already lie at the path if the export failed.
int CUlvaanDramloAdapter::encryptInputFile(const QString &text, const QString &path, QString &key)
{
    trace("encryptInputFile");
    CCryptoInterfaceLinux crypto(kEngineKeySize);
    int rc = crypto.generateKey(kSessionKey);
    if (rc != 0)
        return rc;
    QString cipherText;
    rc = crypto.encrypt(text, cipherText);
    if (rc != 0) {
        TLOG(LOG_ERROR, "Failed to encrypt Dramlo input file");
        return rc;
    }
    if (!CGlobal::writeFile(cipherText, path)) {
        TLOG(LOG_ERROR, "Failed to create the encrypted Dramlo input file");
        return 1;
    }
    QString exported;
    rc = crypto.exportKey(kSessionKey, exported, false);
    if (rc != 0) {
        TLOG(LOG_ERROR, "Failed to export the key used to encrypt Dramlo input file");
        return rc;
    }
    key = exported;
    return 0;
}

// Appends to what is there, so an option set by addTpmBypass stays in front. The file option and
// its path must remain neighbours, as the path is the option's value.
void CUlvaanDramloAdapter::buildArguments(QStringList &arguments, const QString &inputFilePath,
                                          const QString &operation)
{
    trace("buildArguments");
    if (operation == ENGINE_OPERATION_STAGE)
        arguments << OPT_OVERRIDE_DB;
    else if (operation == ENGINE_OPERATION_DEPLOY && m_metadataInterface->getBool(NS_SETTINGS, "IgnoreWarnings"))
        arguments << OPT_IGNORE_WARNINGS;
    arguments << OPT_INPUT_FILE_ENC << inputFilePath;
}
