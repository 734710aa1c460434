/*
 * Translates numeric result codes into message-registry names through one constant table.
 * getMessageIdString() walks the table from the start and compares codes, so the rows need no
 * particular order and gaps between the numbers do no harm. The table is built from constants and
 * not changed at run time, so lookups need no set-up and no lock.
 */
#include "messageid.h"

#include <algorithm>
#include <iterator>

namespace {
// One row of the table. The name points at a string literal, which lives as long as the program,
// so nothing has to free it.
struct MessageId
{
    int code;
    const char *name;
};

// Names are published to management products; spellings are theirs, typos included.
const MessageId kMessageIds[] = {
    {7, "ComponentFailedToDeploy"},
    {8, "UlvaanDramloUnSupportedOSError"},
    {17, "StateChangedInServerSettings"},
    {34, "Success"},
    {35, "ClearStagingFailed"},
    {36, "InvalidBaselineUri"},
    {37, "InvalidBaselineUriDetail"},
    {38, "InsufficientDiskSpace"},
    {39, "InsufficientDiskSpaceDetail"},
    {40, "VirtualMediaMountingFailed"},
    {41, "VirtualMediaBusy"},
    {43, "BaselineUriIsNotAnBundra"},
    {44, "BaselineUriIsNotAnBundraDetail"},
    {45, "FileCopyError"},
    {46, "UlvaanDramloExecutionError"},
    {47, "UlvaanDramloInventoryFailed"},
    {48, "UlvaanDramloDeploymentFailed"},
    {49, "UlvaanDramloVersionMismatch"},
    {50, "DramloRunningInstanceFound"},
    {51, "StagingDirectoryValidationFailed"},
    {52, "StagingDirectoryValidationFailedDetail"},
    {53, "StagingDirectoryCreationFailed"},
    {54, "StagingDirectoryCreationFailedDetail"},
    {55, "StagingTimeOutOccurred"},
    {56, "RebootError"},
    {57, "RecoveryStageFailed"},
    {58, "RecoveryDeployFailed"},
    {59, "UnknownDataInUlvaanServerSettings"},
    {64, "ScheduleMissed"},
    {65, "UnsupportedModeForSchedule"},
    {66, "InvalidScheduleTime"},
    {67, "StagedInOnDemandMode"},
    {68, "StagedInAutoMode"},
    {69, "DeployedInOnDemandMode"},
    {70, "DeployedInAutoMode"},
    {71, "RetryStageAtScheduleTime"},
    {73, "DramloSecurityVerficationFailed"},
    {74, "ActivationFailed"},
    {75, "ActivationFailedDetail"},
    {76, "ActivationFailedDueToMissingFiles"},
    {77, "DramloDebrandedVersion"},
    {78, "DramloPreviousVersion"},
    {79, "InstallFailedDueToMissingFiles"},
    {80, "CompSecurityVerficationFailed"},
    {81, "RebootDetectionFailed"},
    {82, "WaitingForUpdateManagerInstruction"},
    {83, "HigherTamselModeIsNeeded"},
    {86, "OstrelQueuedUpdatePending"},
    {87, "OstrelQueuedUpdateRebootRequired"},
    {88, "OstrelQueuedUpdateInProgress"},
    {89, "OstrelQueuedUpdateCompleted"},
    {90, "LegacyAndOstrelQueuedUpdatesRequested"},
    {91, "OstrelQueuedUpdateDisabled"},
    {101, "DramloExecutionError"},
    {102, "DramloInventoryFailed"},
    {103, "DramloDeploymentFailed"},
    {104, "StagedInOnDemandOstrelQueuedMode"},
    {105, "StagedInAutoOstrelQueuedMode"},
    {106, "DeployedInOnDemandOstrelQueuedMode"},
    {107, "DeployedInAutoOstrelQueuedMode"},
    {108, "DramloVersionMismatchInHighSecurityMode"},
    {109, "SystemNotInMaintenanceMode"},
    {111, "FailedDependencyComponent"},
    {113, "RebootCouldNotBeHonored"},
    {114, "PendingRequestAccepted"},
    {115, "VirtualMediaMountSuccesfull"},
    {116, "VirtualMediaMountRetry"},
    {117, "CopyingRequiredFiles"},
    {118, "LaunchDramloStaging"},
    {119, "LaunchDramloInstall"},
    {120, "LaunchDramloVerify"},
    {121, "StageComponent"},
    {122, "VerifyStagedFiles"},
    {123, "RebootingSystem"},
    {124, "DramloTimeOutOccurred"},
    {126, "ComponentUptoDate"},
};
}

// Gives the name for a code, for example Success for 34. A code without a row, such as 0 or 42, is
// not treated as an error and nothing is logged: the caller gets a null string and can test it
// with isEmpty().
QString getMessageIdString(int resultCode)
{
    // The search stops at the first row with the code, so a second row with the same number would
    // never be found; codes must stay unique.
    const auto it = std::find_if(std::begin(kMessageIds), std::end(kMessageIds),
                                 [resultCode](const MessageId &id) { return id.code == resultCode; });
    // The end has to be ruled out before the name is read, since no row lies there. The names are
    // plain ASCII, which the Latin-1 conversion carries over unchanged.
    return it == std::end(kMessageIds) ? QString() : QString::fromLatin1(it->name);
}
