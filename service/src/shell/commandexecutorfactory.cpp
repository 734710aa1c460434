/*
 * Maps a command index to an executor that carries the factory's mode flags and metadata. The
 * index is checked first, then the queued-update restriction, and only then is an executor made.
 */
#include "commandexecutorfactory.h"

#include <stdexcept>

#include "helpcommandexecutor.h"

namespace {
const int kOstrelQueuedUpdateIndex = 25;

bool isCommandIndex(int index)
{
    // Valid indices run from 1 to 28 with a gap at 24, so 0, 24 and 29 make createExecutor throw.
    return index >= 1 && index <= 28 && index != 24;
}
} // namespace

CCommandExecutorFactory::CCommandExecutorFactory(CTamselMetadataInterface *metadata, CJexAdapter *adapter,
                                                 CJexInterface *jexInterface, bool autoMode, bool tarnelMode,
                                                 bool silent, bool ostrelQueuedUpdateMode)
    : m_jexAdapter(adapter), m_jexInterface(jexInterface), m_metadata(metadata), m_autoMode(autoMode),
      m_tarnelMode(tarnelMode), m_silent(silent), m_ostrelQueuedUpdateMode(ostrelQueuedUpdateMode)
{
}

bool CCommandExecutorFactory::createExecutor(int commandIndex, QList<QSharedPointer<CCommandParameter>> &,
                                             QSharedPointer<CCommandExecutor> *executor, bool)
{
    if (!isCommandIndex(commandIndex))
        throw std::runtime_error("Failed to initialize command execution object; unsupported command");
    // Returns before touching *executor, so the caller's pointer keeps what it held.
    if (commandIndex == kOstrelQueuedUpdateIndex && !m_ostrelQueuedUpdateMode)
        return false;
    switch (commandIndex) {
    case 1:
        *executor = QSharedPointer<CCommandExecutor>(new CHelpCommandExecutor(m_autoMode, m_silent, m_metadata));
        break;
    // The result is still true here, so callers have to test the pointer as well as the returned
    // value.
    default:
        // Executors of commands this build does not carry out yet.
        executor->reset();
        break;
    }
    return true;
}
