/*
 * Gives result codes compile-time names and declares the lookup from a code to its registry name.
 * The two are kept apart: each constant here has a row with the same number in the lookup table,
 * but the compiler does not check that, so a new constant needs a new row or its lookup gives an
 * empty string. The table holds more codes than are named here, 8 and 126 among them.
 */
#pragma once

#include <QString>

// The message-registry name of a result code; empty for a code without one.
QString getMessageIdString(int resultCode);

// The registry's codes the agent publishes, named as the registry spells them.
namespace MessageCode {
constexpr int kComponentFailedToDeploy = 7;
constexpr int kStateChangedInServerSettings = 17;
constexpr int kSuccess = 34;
constexpr int kClearStagingFailed = 35;
constexpr int kInvalidBaselineUri = 36;
// A Detail code is one above its plain code: 36 and 37 here, likewise 38 and 39, 43 and 44, 51 and
// 52, 53 and 54, 74 and 75.
constexpr int kInvalidBaselineUriDetail = 37;
constexpr int kInsufficientDiskSpace = 38;
constexpr int kInsufficientDiskSpaceDetail = 39;
constexpr int kVirtualMediaMountingFailed = 40;
constexpr int kVirtualMediaBusy = 41;
constexpr int kBaselineUriIsNotAnBundra = 43;
constexpr int kBaselineUriIsNotAnBundraDetail = 44;
constexpr int kFileCopyError = 45;
// Codes 46 to 48 have counterparts without Ulvaan in the name at 101 to 103, each 55 higher. They
// are separate codes with separate registry names, so one cannot stand in for the other.
constexpr int kUlvaanDramloExecutionError = 46;
constexpr int kUlvaanDramloInventoryFailed = 47;
constexpr int kUlvaanDramloDeploymentFailed = 48;
constexpr int kUlvaanDramloVersionMismatch = 49;
constexpr int kDramloRunningInstanceFound = 50;
constexpr int kStagingDirectoryValidationFailed = 51;
constexpr int kStagingDirectoryValidationFailedDetail = 52;
constexpr int kStagingDirectoryCreationFailed = 53;
constexpr int kStagingDirectoryCreationFailedDetail = 54;
constexpr int kStagingTimeOutOccurred = 55;
constexpr int kRebootError = 56;
constexpr int kRecoveryStageFailed = 57;
constexpr int kRecoveryDeployFailed = 58;
constexpr int kUnknownDataInUlvaanServerSettings = 59;
constexpr int kScheduleMissed = 64;
constexpr int kUnsupportedModeForSchedule = 65;
constexpr int kInvalidScheduleTime = 66;
constexpr int kStagedInOnDemandMode = 67;
constexpr int kStagedInAutoMode = 68;
constexpr int kDeployedInOnDemandMode = 69;
constexpr int kDeployedInAutoMode = 70;
constexpr int kRetryStageAtScheduleTime = 71;
// The spelling matches the name in the lookup table; changing it here alone would part the two.
constexpr int kDramloSecurityVerficationFailed = 73;
constexpr int kActivationFailed = 74;
constexpr int kActivationFailedDetail = 75;
constexpr int kActivationFailedDueToMissingFiles = 76;
constexpr int kInstallFailedDueToMissingFiles = 79;
constexpr int kCompSecurityVerficationFailed = 80;
constexpr int kRebootDetectionFailed = 81;
constexpr int kWaitingForUpdateManagerInstruction = 82;
constexpr int kHigherTamselModeIsNeeded = 83;
constexpr int kDramloExecutionError = 101;
constexpr int kDramloInventoryFailed = 102;
constexpr int kDramloDeploymentFailed = 103;
// The staged counterparts, 104 and 105, have names in the lookup table but no constant here.
constexpr int kDeployedInOnDemandOstrelQueuedMode = 106;
constexpr int kDeployedInAutoOstrelQueuedMode = 107;
constexpr int kDramloVersionMismatchInHighSecurityMode = 108;
constexpr int kSystemNotInMaintenanceMode = 109;
constexpr int kFailedDependencyComponent = 111;
constexpr int kRebootCouldNotBeHonored = 113;
constexpr int kPendingRequestAccepted = 114;
constexpr int kVirtualMediaMountSuccesfull = 115;
constexpr int kVirtualMediaMountRetry = 116;
constexpr int kCopyingRequiredFiles = 117;
constexpr int kLaunchDramloStaging = 118;
constexpr int kLaunchDramloInstall = 119;
constexpr int kLaunchDramloVerify = 120;
constexpr int kStageComponent = 121;
constexpr int kVerifyStagedFiles = 122;
constexpr int kRebootingSystem = 123;
constexpr int kDramloTimeOutOccurred = 124;
} // namespace MessageCode
