#pragma once

#include "commandexecutor.h"

class CReportSource;

// VERSION: the agent's version, bare with "short", else after the ownership notice.
class CVersionCommandExecutor : public CCommandExecutor
{
public:
    CVersionCommandExecutor(bool autoMode, bool silent, CTamselMetadataInterface *metadata, bool versionOnly);

    int execute() override;
    bool isCommandAllowed() override { return true; }

private:
    bool m_versionOnly;
};

// ISSELFUPDATE: "yes" while a self-update of the agent is under way, else "no"; always 1.
class CIsSelfUpdateCommandExecutor : public CCommandExecutor
{
public:
    CIsSelfUpdateCommandExecutor(bool autoMode, bool silent, CReportSource *source);

    int execute() override;
    bool isCommandAllowed() override { return true; }

private:
    CReportSource *m_source;
};
