#pragma once

#include <QString>

// The message-registry name of a result code; empty for a code without one.
QString getMessageIdString(int resultCode);

// The codes the layers shared by every command name; each command keeps its own results' codes.
namespace MessageCode {
constexpr int kStateChangedInServerSettings = 17;
constexpr int kSuccess = 34;
constexpr int kStagingDirectoryValidationFailed = 51;
constexpr int kScheduleMissed = 64;
constexpr int kStagedInOnDemandMode = 67;
constexpr int kStagedInAutoMode = 68;
constexpr int kDeployedInOnDemandMode = 69;
constexpr int kDeployedInAutoMode = 70;
constexpr int kRetryStageAtScheduleTime = 71;
constexpr int kWaitingForUpdateManagerInstruction = 82;
constexpr int kFailedDependencyComponent = 111;
} // namespace MessageCode
