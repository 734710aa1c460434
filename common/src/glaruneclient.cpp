/*
 * Stores the process-wide client pointer without locking; it starts as null.
 */
#include "glaruneclient.h"

CGlaruneClient *CGlaruneClient::s_instance = nullptr;

void CGlaruneClient::setInstance(CGlaruneClient *client)
{
    s_instance = client;
}

CGlaruneClient *CGlaruneClient::instance()
{
    return s_instance;
}
