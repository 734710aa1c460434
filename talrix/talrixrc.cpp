/*
 * Turns a result code into its message by using the negated code as an index into a constant
 * table.
 */
#include "talrixrc.h"

namespace talrix {

const char *GetErrorText(int code)
{
    // The order must match the TALRIX_RC values: the entry at index n belongs to code -n, so -21
    // gives "Incorrect GCM tag." A new code needs its text at the same place.
    static const char *const texts[] = {
        "No error.",
        "General failure.",
        "Invalid parameter.",
        "Invalid data format.",
        "Request is not supported.",
        "Driver is not installed.",
        "Server name is invalid.",
        "Can't connect to remote server.",
        "Access denied.",
        "Must use certificate credentials.",
        "Must use Smart Card credentials.",
        "Not connected.",
        "HTTP server returned error status.",
        "I/O error.",
        "Missing parameter.",
        "Conflicting options were specified.",
        "Invalid data.",
        "Invalid size.",
        "Buffer too small.",
        "Invalid algorithm.",
        "Invalid operation.",
        "Incorrect GCM tag.",
        "Incorrect signature.",
        "Incorrect password.",
        "Public and private keys doesn't match.",
        "Self-signed certificates can't be validated.",
        "Default certificates can't be validated.",
        "Can't validate certificate CA chain.",
        "Certificate has expired.",
        "Certificate has been revoked.",
        "Operation timed out.",
        "Canceled by user.",
        "Private key isn't available.",
        "Not found.",
        "End of file.",
    };
    // Guards the index: positive codes would make it negative, and codes below the last one would
    // run past the table. When codes are added after EndOfFile, this bound has to move with them.
    if (code > 0 || code < TALRIX_RC_EndOfFile)
        return "UNKNOWN";
    return texts[-code];
}

} // namespace talrix
