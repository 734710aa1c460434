/*
 * Reads a private key's path and password from the console; any answer containing "yes", in any
 * case, leads to the password prompt.
 */
#include "certificateprompts.h"

#include "global.h"

QString promptPrivateKeyPath()
{
    return CGlobal::readConsoleLine("Enter private key path :", true).trimmed();
}

QString promptKeyPassPhrase()
{
    if (!CGlobal::readConsoleLine("Does private key has an associated password(yes/no) :", true)
             .contains(QLatin1String("yes"), Qt::CaseInsensitive))
        return QString();
    return CGlobal::readPassword("Enter private key password :");
}
