#pragma once

#include <QCoreApplication>
#include <QStringList>

// The process's application object: keeps the arguments and runs one command.
class CKestrinApplication : public QCoreApplication
{
    Q_OBJECT
public:
    CKestrinApplication(int &argc, char **argv, bool tarnelMode, bool ostrelSupported, bool miniIsoMode);

    int runOnDemandCommand();
    void getArguments(QStringList &arguments) const;

private:
    bool m_tarnelMode;
    bool m_ostrelSupported;
    bool m_miniIsoMode;
    int &m_argc;
    char **m_argv;
};
