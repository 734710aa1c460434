#pragma once

#include <QString>

// The update engine's programs, files, options and input-file keys.
inline const QString ENGINE_PROGRAM_BRANDED = QStringLiteral("ulvaandramlo_bin_x64");
inline const QString ENGINE_PROGRAM = QStringLiteral("dramlo_bin_x64");
inline const QString ENGINE_LOG_COLLECTOR = QStringLiteral("gatherlogs.sh");
inline const QString CONFIG_TOOL = QStringLiteral("ulvaanoncfg");
inline const QString ENGINE_DROP_TABLE_BRANDED = QStringLiteral("ulvaandramlo_drop_table_x64");
inline const QString ENGINE_MIGRATION_BRANDED = QStringLiteral("ulvaandramlo_migration_x64");
inline const QString ENGINE_DROP_TABLE = QStringLiteral("dramlo_drop_table_x64");
inline const QString ENGINE_MIGRATION = QStringLiteral("dramlo_migration_x64");
inline const QString CONFIG_TOOL_LIBRARY = QStringLiteral("libulvaanoncfg64.so");
inline const QString ENGINE_BUILD_FILE_PATTERN = QStringLiteral("*dramlo*_b*.txt");
// What vouches for the engine's files: the newer build's signed checksum list, the older build's
// signed hash of hashes.
inline const QString ENGINE_AGGREGATE_LIST = QStringLiteral("dramlo_aggr_linux64.hash");
inline const QString ENGINE_AGGREGATE_SIGNATURE = QStringLiteral("dramlo_aggr_linux64.compsig");
inline const QString ENGINE_HASH_OF_HASHES = QStringLiteral("dramlo_linux64.hash");
inline const QString ENGINE_HASH_OF_HASHES_SIGNATURE = QStringLiteral("dramlo_linux64.compsig");
// The engine's message registry, which staging copies beside the engine.
inline const QString ENGINE_REGISTRY = QStringLiteral("DramloRegistryEN.json");
inline const QString ENGINE_NAME = QStringLiteral("Dramlo");
inline const QString ENGINE_LOCALHOST_DIRECTORY = QStringLiteral("/tmp/ULVAANDRAMLO/localhost/");
inline const QString ENGINE_OPERATION_STAGE = QStringLiteral("Stage");
inline const QString ENGINE_OPERATION_DEPLOY = QStringLiteral("Deploy");
inline const QString ENGINE_OPERATION_VERIFY = QStringLiteral("Verify");
// What the recovery file names the runs that take no operation: the version check and the log collection.
inline const QString ENGINE_RUN_VERSION = QStringLiteral("Version");
inline const QString ENGINE_RUN_LOGS = QStringLiteral("Logs");
inline const QString STAGE_INPUT_FILE = QStringLiteral("stageinputfile.txt");
inline const QString DEPLOY_INPUT_FILE = QStringLiteral("deployinputfile.txt");
inline const QString VERIFY_INPUT_FILE = QStringLiteral("verifyinputfile.txt");

inline const QString OPT_INPUT_FILE_ENC = QStringLiteral("-inputfileenc");
inline const QString OPT_IGNORE_WARNINGS = QStringLiteral("-ignore_warnings");
inline const QString OPT_VERSION = QStringLiteral("-v");
inline const QString OPT_OVERRIDE_DB = QStringLiteral("-overridedb");
inline const QString OPT_TPM_BYPASS = QStringLiteral("-tpmbypass");
inline const QString OPT_IGNORE_TPM = QStringLiteral("-ignore_tpm");
inline const QString INPUT_TARGETS_SECTION = QStringLiteral("[TARGETS]");
inline const QString INPUT_HOST_LOCALHOST = QStringLiteral("HOST=localhost");
inline const QString INPUT_USE_CURRENT_CREDENTIAL = QStringLiteral("USECURRENTCREDENTIAL=YES");
inline const QString INPUT_END_SECTION = QStringLiteral("[END]");
inline const QString INPUT_OSTREL_USERNAME = QStringLiteral("OSTREL_USERNAME");
inline const QString INPUT_OSTREL_PASSWORD = QStringLiteral("OSTREL_PASSWORD");

// The engine's layout and the files it leaves behind.
inline const QString ENGINE_PROGRAM_DIRECTORY = QStringLiteral("x64");
inline const QString ENGINE_SERVICE = QStringLiteral("dramlo_service_x64");
inline const QString ENGINE_SERVICE_BRANDED = QStringLiteral("ulvaandramlo_service_x64");
inline const QString ENGINE_REST_TOOL = QStringLiteral("ostrelrest");
inline const QString ENGINE_REST_LIBRARY = QStringLiteral("ostrelrest_vesk.so");
inline const QString ENGINE_REST_CONFIG = QStringLiteral("redfish.conf");
inline const QString ENGINE_LOG_DIRECTORY = QStringLiteral("/var/log/dramlo");
inline const QString ENGINE_HOST_LOG_DIRECTORY = QStringLiteral("/var/log/dramlo/localhost");
inline const QString ENGINE_HOST_LOG_DIRECTORY_BRANDED = QStringLiteral("/var/ulvaan/log/localhost");
inline const QString ENGINE_INSTALL_DETAILS = QStringLiteral("Dramlo_InstallDetails.xml");
inline const QString ENGINE_INSTALL_DETAILS_BRANDED = QStringLiteral("UlvaanDramlo_InstallDetails.xml");
inline const QString ENGINE_EXECUTION_DETAILS_PATTERN = QStringLiteral("Dramlo_Execution_Details*.xml");
// Sizes past which the engine's progress file (a handful of statuses) and its install details
// (one record a component) are not read.
inline constexpr qint64 ENGINE_EXECUTION_DETAILS_LIMIT = 1024 * 1024;
inline constexpr qint64 ENGINE_INSTALL_DETAILS_LIMIT = 64 * 1024 * 1024;
inline const QString ENGINE_TEMP_DIRECTORY = QStringLiteral("/tmp/ULVAANDRAMLO/");
inline const QString ENGINE_COMBINED_REPORT_PATTERN = QStringLiteral("Dramlo_Combined_Report*.xml");
inline const QString ENGINE_COMBINED_REPORT_PATTERN_BRANDED = QStringLiteral("UlvaanDramlo_Combined_Report*.xml");
inline const QString BUNDLE_XML_PATTERN = QStringLiteral("bp*.xml");
// The engine's reason for a component whose signature did not validate.
inline const QString ENGINE_SIGNATURE_FAILURE_REASON =
    QStringLiteral("Signature validation failed on this component.Please download it from www.ulvaan.com again");

// The log collector's options and the archives it makes.
inline const QString COLLECTOR_OPT_DEBUG_LOG_DIR = QStringLiteral("--debuglogdir");
inline const QString COLLECTOR_OPT_AGENT_LOGS = QStringLiteral("-tamsellogs");
inline const QString COLLECTOR_ARCHIVE_EXPRESSION = QStringLiteral(
    "(UlvaanDramlo_Logs_.+zip|UlvaanDramlo_Logs_.+tar.gz|Dramlo_Tamsel_Logs_.+zip|Dramlo_Tamsel_Logs_.+tar.gz)");
inline const QString AGENT_APPLICATION_DIRECTORY = QStringLiteral("/opt/tamsel/bin");
