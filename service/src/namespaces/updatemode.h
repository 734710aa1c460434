#pragma once

// How updates are requested, as the namespace layer determines it from the controller's pages;
// the codes are also the message identifiers of the queued-update states.
enum UpdateMode {
    UPDATE_MODE_NOTHING_QUEUED = 84,     // queued updates off, or the task queue empty
    UPDATE_MODE_LEGACY = 85,             // no task queue: the controller has no Redfish service
    UPDATE_MODE_QUEUED_PENDING = 86,
    UPDATE_MODE_QUEUED_REBOOT_REQUIRED = 87,
    UPDATE_MODE_QUEUED_IN_PROGRESS = 88,
    UPDATE_MODE_QUEUED_COMPLETED = 89,
    UPDATE_MODE_LEGACY_AND_QUEUED = 90,  // a legacy request beside the task queue
    UPDATE_MODE_QUEUED_DISABLED = 91     // a filled task queue with queued updates off
};
