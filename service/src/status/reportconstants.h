/*
 * Holds the class names the report reads from and the row labels of its status block. The labels
 * are both the printed text and the keys of the status table, so rewording one changes the output
 * and the lookup together. Being inline, each constant is a single object however many sources
 * include this header.
 */
#pragma once

// Where the report reads from.
inline constexpr char kAgentClass[] = "CTamselData";
// Supplies DirectDeploy and AdditionalMessageIDs to the report.
inline constexpr char kSettingsClass[] = "CTamselSettingsData";
// Every key that loadInventory probes is looked up under this class.
inline constexpr char kInventoryClass[] = "CSystemInventory";

// Said when the task queue could not be read.
inline constexpr char kQueueUnread[] = "The Ostrel task queue could not be read";

// Labels of the status block.
inline constexpr char kSystemUpdateManager[] = "System Update Manager";
inline constexpr char kUpdateManagerUrl[] = "Update Manager URL";
inline constexpr char kDeployType[] = "Deploy Type";
inline constexpr char kTaskStatus[] = "Task Status";
inline constexpr char kStagingDirectory[] = "Staging Directory";
inline constexpr char kBaselineUri[] = "Baseline URI";
inline constexpr char kBaselineVersion[] = "Baseline Version";
inline constexpr char kModeOfOperation[] = "Mode of Operation";
inline constexpr char kPollingInterval[] = "Polling Interval In Minutes";
inline constexpr char kForceDeploy[] = "Force Deploy";
// This row and Rewrite are created only when the source has the matching members.
inline constexpr char kDowngrade[] = "Downgrade";
inline constexpr char kRewrite[] = "Rewrite";
inline constexpr char kOptionalComponents[] = "Optional Components";
inline constexpr char kScheduledTime[] = "Scheduled Time in UTC";
inline constexpr char kCurrentOstrelTime[] = "Current Ostrel Time in UTC";
inline constexpr char kScheduledStatus[] = "Scheduled Status";
inline constexpr char kQueuedUpdates[] = "EnableOstrelQueuedUpdates";
inline constexpr char kUserActionNeeded[] = "User Action Needed";
inline constexpr char kCurrentOperationStatus[] = "Current Operation Status";
inline constexpr char kSecurityMode[] = "Ostrel Security Mode";
// The longest label, with 35 characters; beyond 40 the value column would shift.
inline constexpr char kCacAuthentication[] = "Ostrel CAC Smartcard Authentication";
inline constexpr char kCacStrictMode[] = "Ostrel CAC Strict Mode";
