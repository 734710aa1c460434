/*
 * Fragments from which the package checks build their commands. Some are single arguments that can
 * go straight to a process; those with a pipe or a redirection have a meaning only in a shell.
 */
#pragma once

#include <QString>

// Package verification tools and their arguments.
inline const QString REDIRECT_STDERR = QStringLiteral("2>&1");
inline const QString SHA512_CHECK_COMMAND = QStringLiteral("sha512sum -c");
inline const QString SHA512_SUFFIX = QStringLiteral(".sha512");
inline const QString TOUCH_OPTION = QStringLiteral("--touch");
inline const QString ENGINE_CHECKSUM_PREFIX = QStringLiteral("dramlo");
inline const QString BUNDLE_CHECKSUM_PREFIX = QStringLiteral("bundra");
inline const QString RPM_COMMAND = QStringLiteral("rpm");
inline const QString RPM_IMPORT_OPTION = QStringLiteral("--import");
inline const QString TAR_COMMAND = QStringLiteral("tar");
inline const QString TAR_EXTRACT_OPTIONS = QStringLiteral("-xvf");
inline const QString RPM_CHECKSIG_OPTION = QStringLiteral("--checksig");
inline const QString RPM_QUERY_PACKAGE_INFO_OPTION = QStringLiteral("-qpi");
inline const QString RPM_QUERY_OPTION = QStringLiteral("-q");
inline const QString KEY_IMPORT_DIRECTORY_SUFFIX = QStringLiteral(".GPGimportkeys");
inline const QString GPG_PUBKEY_PACKAGE = QStringLiteral("gpg-pubkey");
// The first group captures the file's path, and the lookahead refuses "NOT OK" anywhere after the
// colon: "./a.rpm: digests signatures OK" matches, "./a.rpm: digests SIGNATURES NOT OK" does not.
inline const QString RPM_SIGNATURE_OK_PATTERN = QStringLiteral("^(.*\\.rpm):((?!NOT OK)[\\s\\S])*OK$");
inline const QString RPM_QUERY_ALL_GREP = QStringLiteral("-qa | grep");
inline const QString GREP_SIGNATURE = QStringLiteral("| grep -i signature");
