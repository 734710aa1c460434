/*
 * Shows the banner before reading the help file, so a failed read still has the banner ahead of
 * its message; that message names the file, and the command then returns 1.
 */
#include "helpcommandexecutor.h"

#include <QCoreApplication>

#include "global.h"
#include "serviceconstants.h"

CHelpCommandExecutor::CHelpCommandExecutor(bool autoMode, bool silent, CTamselMetadataInterface *metadata)
    : CCommandExecutor(autoMode, silent, metadata)
{
}

int CHelpCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 0;
    displayMessage("Tamsel 4.2.0. command-line help", true, true, 0, 0);
    QString text;
    if (!CGlobal::readFile(text, QCoreApplication::applicationDirPath() + "/" + HELP_FILE)) {
        displayMessage(QString("Failed to read the %1 content").arg(HELP_FILE), true, true, 0, 0);
        return 1;
    }
    displayMessage(text, false, true, 3, 0);
    return 0;
}
