#pragma once

// What a request to the controller ends in, as the adapter gives it to its callers; 0 is success
// and any code not named here a failure without a meaning of its own.
namespace RestResult {
constexpr int kPreconditionFailed = 17; // 412: the page changed since it was read
constexpr int kServerError = 18;        // 500
constexpr int kNoContent = 20;          // 204
constexpr int kBadRequest = 21;         // 400
constexpr int kUnauthorized = 22;       // 401
constexpr int kForbidden = 34;          // 403
constexpr int kNotJson = 23;            // a read answered without a JSON body
constexpr int kMediaBusy = 29;          // the virtual media is in use by another client
constexpr int kOtherStatus = 32;        // any other HTTP status
constexpr int kWrongResource = 33;      // a read answered with another resource than the one asked for
constexpr int kNotFound = 72;           // 404
constexpr int kUnsupportedMedia = 99;   // 415
constexpr int kDriverNotInstalled = 124;
constexpr int kAccessDenied = 125;
constexpr int kIoError = 128;

// Whether a request got the controller's own answer, a failure status included; the others never
// reached it: no driver or channel, no reply, the login refused.
constexpr bool isControllerAnswer(int code)
{
    return code == 0 || code == kPreconditionFailed || code == kServerError || code == kNoContent ||
           code == kBadRequest || code == kNotJson || code == kMediaBusy || code == kOtherStatus ||
           code == kWrongResource || code == kNotFound || code == kUnsupportedMedia || code == kForbidden;
}
} // namespace RestResult
