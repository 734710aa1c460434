// Runs one component installation the way the queued-update processing does, for the
// end-to-end tests: installprobe LOCATION FILE SIZE [PARAMETER...]. Prints the installer's
// result and message identifier on two lines, then the result text.
#include "global.h"
#include "install.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() < 4) {
        std::fprintf(stderr, "usage: installprobe LOCATION FILE SIZE [PARAMETER...]\n");
        return 2;
    }
    CGlobal::initLogging("tamsel");
    CInstall installer;
    QString text;
    QString messageId;
    const int result = installer.deployComponent(arguments[1], arguments[2], arguments.mid(4), &text, &messageId,
                                                 arguments[3].toLongLong());
    CInstall::writeComponentLog(arguments[2], text);
    std::printf("%d\n%s\n%s", result, messageId.toUtf8().constData(), text.toUtf8().constData());
    return 0;
}
