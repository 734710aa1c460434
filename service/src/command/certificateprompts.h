#pragma once

#include <QString>

// The console questions of a certificate login: the private key's path (with echo), then, for a
// key that exists, whether it has a password and that password (without echo).
QString promptPrivateKeyPath();
// Empty unless the user answers that the key has a password.
QString promptKeyPassPhrase();
