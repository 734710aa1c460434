#pragma once

#include <QList>
#include <QSharedPointer>

#include "command.h"

class CCommandExecutor;
class CJexAdapter;
class CJexInterface;
class CTamselMetadataInterface;

// The one place where command executors are created and wired together.
class CCommandExecutorFactory
{
public:
    CCommandExecutorFactory(CTamselMetadataInterface *metadata, CJexAdapter *adapter, CJexInterface *jexInterface,
                            bool autoMode, bool tarnelMode, bool silent, bool ostrelQueuedUpdateMode);

    // False only for the queued-update command outside the queued-update mode; throws
    // std::runtime_error for an index no command has.
    bool createExecutor(int commandIndex, QList<QSharedPointer<CCommandParameter>> &parameters,
                        QSharedPointer<CCommandExecutor> *executor, bool installerInvocation);

private:
    CJexAdapter *m_jexAdapter;
    CJexInterface *m_jexInterface;
    CTamselMetadataInterface *m_metadata;
    bool m_autoMode;
    bool m_tarnelMode;
    bool m_silent;
    bool m_ostrelQueuedUpdateMode;
};
