/*
 * Decides whether a bundle would downgrade the component installed on the host, and removes
 * components through esxcli. isDowngrade leads the comparison: it asks the host for the installed
 * version, cuts the offered one from the bundle's name, and has parseVersion split both into five
 * fields held in member arrays indexed by field and side. hasUnreadableField and compareVersions
 * then read those arrays, so clearing the flags, both parses, the readability test and the
 * comparison must keep that order. uninstallComponent stands apart and uses none of this state.
 */
#include "install.h"

#include "esxclioutputparser.h"
#include "global.h"
#include "installcommand.h"
#include "installconstants.h"
#include "logger.h"

#include <QRegularExpression>

namespace {
const int kFieldCount = 5;
const int kInstalledSide = 0;
const int kPackageSide = 1;
const QString kZipExtension = QStringLiteral(".zip");
const char *const kFieldNames[kFieldCount] = {"Major", "Minor", "SubMinor", "SubSubMinor", "subSubSubMinor"};

// The leading number of an alphanumeric field, -1 when it has none that fits.
int leadingNumber(const QString &text, int number, bool isText)
{
    // A plain field already holds its number; a text field such as "12b" is split first and gives
    // 12.
    if (!isText)
        return number;
    bool ok = false;
    const int value = CInstall::splitNumberAndSuffix(text).first().toInt(&ok, 10);
    return ok ? value : -1;
}

int sign(int difference)
{
    // The result is cut to -1, 0 or 1 because isDowngrade tests for exactly 1.
    return difference < 0 ? -1 : (difference > 0 ? 1 : 0);
}
} // namespace

QString CInstall::getInstalledComponentVersion(const QString &bundleName, QString *installedName)
{
    CInstallCommand command = CInstallCommand::ofWords(ESXCLI_COMPONENT_GET);
    // The component's name is the part of the bundle's name before the first underscore:
    // "net-drv_2.1.0.zip" asks for "net-drv".
    command.value(bundleName.section('_', 0, 0));
    TLOG(LOG_INFO, QString("Running command [%1] to validate version of the bundle file").arg(command.text()));
    // The listing comes through a pipe: no scratch file to read back and delete.
    QString listing;
    command.run(QString(), &listing);
    return m_outputParser->getComponentNameAndVersion(listing, installedName);
}

bool CInstall::isDowngrade(const QString &bundleName, QString *installedName)
{
    const QString displayVersion = getInstalledComponentVersion(bundleName, installedName);
    // Both values are needed: an empty version or an empty name is taken to mean that nothing is
    // installed, so there is nothing to downgrade.
    if (displayVersion.isEmpty() || installedName->isEmpty()) {
        TLOG(LOG_INFO,
             QString("Component %1 is not installed on the server. Skipping uninstallation.").arg(bundleName));
        return false;
    }
    // What follows the first hyphen takes no part in the comparison: "2.1.0-5" counts as 2.1.0.
    const QString installedVersion = displayVersion.section('-', 0, 0);
    TLOG(LOG_INFO, QString("Component installed version is %1").arg(installedVersion));
    // The version is cut from the name without its extension: "net-drv_2.1.0.zip" offers 2.1.0.
    QString stem = bundleName;
    if (stem.endsWith(kZipExtension, Qt::CaseInsensitive))
        stem.chop(kZipExtension.size());
    // A name without an underscore gives an empty version. That case is refused separately below,
    // because parseVersion accepts an empty text and reads it as all zeros, which would make an
    // installed 2.1.0 look newer.
    const QString packageVersion = stem.contains('_') ? stem.section('_', 1).section('-', 0, 0) : QString();
    TLOG(LOG_INFO, QString("Component %1 has the package version %2").arg(bundleName, packageVersion));
    // parseVersion resets the texts and numbers of its side but only ever raises these flags, so
    // flags left from an earlier call must be lowered here, before the first parse.
    for (auto &flags : m_versionIsText)
        flags[kInstalledSide] = flags[kPackageSide] = false;
    if (!parseVersion(installedVersion, kInstalledSide))
        return false;
    // A version that cannot be read says nothing about a downgrade; guessing would remove the
    // installed component before an install that may then fail.
    if (!parseVersion(packageVersion, kPackageSide) || packageVersion.isEmpty() || hasUnreadableField()) {
        TLOG(LOG_INFO, QString("Versions [%1] and [%2] of %3 cannot be compared: no downgrade")
                           .arg(installedVersion, packageVersion, bundleName));
        return false;
    }
    // 1 means the installed side is newer: installed 2.2.0 against offered 2.1.0 ties at 2 and is
    // decided by 2 against 1.
    return compareVersions() == 1;
}

// Fills one side of the arrays, leaving 0 in fields the version does not have, so "2.1" compares
// as 2.1.0.0.0. False means that there was no first field to read; a field of an unsuitable form
// still returns true and is marked with -1 for hasUnreadableField.
bool CInstall::parseVersion(const QString &version, int side)
{
    for (int field = 0; field < kFieldCount; ++field) {
        m_versionText[field][side].clear();
        m_versionNumber[field][side] = 0;
    }
    if (version.isEmpty())
        return true;
    const QString text = version.section(' ', 0, 0);
    if (text.isEmpty())
        return false;
    static const QRegularExpression plainNumber("^[0-9]+$");
    static const QRegularExpression alphanumeric("^[0-9][0-9a-zA-Z]+$");
    const QStringList pieces = text.split('.');
    for (int field = 0; field < kFieldCount; ++field) {
        const QString piece = pieces.value(field);
        // The version ends at the first empty piece, which is a failure only when it is the very
        // first.
        if (piece.isEmpty())
            return field != 0;
        bool fits = false;
        const int number = piece.toInt(&fits, 10);
        // toInt alone would also take a signed text such as "-3"; the pattern limits plain numbers
        // to digits.
        if (fits && plainNumber.match(piece).hasMatch()) {
            m_versionNumber[field][side] = number;
        } else if (alphanumeric.match(piece).hasMatch()) {
            // The number of a text field stays 0, so hasUnreadableField does not mistake it for an
            // unreadable one.
            m_versionText[field][side] = piece;
            m_versionIsText[field][side] = true;
        } else {
            m_versionNumber[field][side] = -1;
            TLOG(LOG_ERROR, QString("%1 field value in version is set to -1").arg(kFieldNames[field]));
            return true;
        }
    }
    return true;
}

// A field read as -1 on either side: the versions cannot be compared, and nothing is removed on them.
bool CInstall::hasUnreadableField() const
{
    for (int field = 0; field < kFieldCount; ++field) {
        if (m_versionNumber[field][kInstalledSide] < 0 || m_versionNumber[field][kPackageSide] < 0)
            return true;
    }
    return false;
}

// The first field that differs decides, and later ones are not looked at. Two plain numbers are
// subtracted, which cannot overflow because isDowngrade has already turned away negative ones.
int CInstall::compareVersions() const
{
    for (int field = 0; field < kFieldCount; ++field) {
        const bool installedIsText = m_versionIsText[field][kInstalledSide];
        const bool packageIsText = m_versionIsText[field][kPackageSide];
        const int result =
            installedIsText || packageIsText
                ? compareVersionField(m_versionText[field][kInstalledSide], m_versionNumber[field][kInstalledSide],
                                      installedIsText, m_versionText[field][kPackageSide],
                                      m_versionNumber[field][kPackageSide], packageIsText)
                : sign(m_versionNumber[field][kInstalledSide] - m_versionNumber[field][kPackageSide]);
        if (result != 0)
            return result;
    }
    return 0;
}

// Compares a field in which at least one side is text: by leading number first, then by suffix.
// "10a" is newer than "9z" because 10 exceeds 9.
int CInstall::compareVersionField(const QString &installedText, int installedNumber, bool installedIsText,
                                  const QString &packageText, int packageNumber, bool packageIsText)
{
    const int installed = leadingNumber(installedText, installedNumber, installedIsText);
    const int package = leadingNumber(packageText, packageNumber, packageIsText);
    if (installed != package)
        return installed > package ? 1 : -1;
    // With equal numbers the side without a suffix is the older one: "5" against "5a" gives -1,
    // and the reverse gives 1.
    if (!installedIsText)
        return -1;
    if (!packageIsText)
        return 1;
    return sign(QString::compare(splitNumberAndSuffix(installedText).last(), splitNumberAndSuffix(packageText).last(),
                                 Qt::CaseSensitive));
}

QStringList CInstall::splitNumberAndSuffix(const QString &field)
{
    // Both groups may be empty and both return paths give two entries, so callers can use first()
    // and last() without testing the size: "12b" gives "12" and "b".
    static const QRegularExpression numberAndSuffix("(\\d*)(\\D*)");
    const QRegularExpressionMatch match =
        numberAndSuffix.match(field, 0, QRegularExpression::NormalMatch, QRegularExpression::AnchoredMatchOption);
    if (!match.hasMatch())
        return {QString(), QString()};
    return {match.captured(1), match.captured(2)};
}

void CInstall::uninstallComponent(const QString &name, const QString &outputLog, int esxiMajor)
{
    QString target = name;
    // Firmware goes by different names: below major version 7 the stem alone is removed as a VIB,
    // from 7 on the prefixed stem is removed as a component. The name and the command chosen below
    // must therefore switch at the same version.
    if (name.endsWith(FIRMWARE_BUNDLE_ENDING, Qt::CaseInsensitive)) {
        const QString stem = QString(name).remove(FIRMWARE_BUNDLE_ENDING);
        target = esxiMajor < 7 ? stem : FIRMWARE_COMPONENT_PREFIX + stem;
    }
    CInstallCommand command = CInstallCommand::ofWords(esxiMajor < 7 ? ESXCLI_VIB_REMOVE : ESXCLI_COMPONENT_REMOVE);
    command.value(target);
    TLOG(LOG_INFO,
         QString("Uninstalling component (%1) using command (%2)").arg(name, command.textWithLog(outputLog, true)));
    const int status = command.runToLog(QString(), outputLog, true);
    // A failed removal is only logged; the caller gets no result to act on.
    if (status != 0)
        TLOG(LOG_ERROR, QString("Uninstalling component (%1) failed with return code %2 ").arg(name).arg(status));
}
