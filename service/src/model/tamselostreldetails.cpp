/*
 * Builds the login record with its default name, blank credentials and paths, and the build's
 * TAMSEL_VERSION. The isread flag starts false, and clone carries the current values over while
 * create starts again from these defaults.
 */
#include "tamselostreldetails.h"

#include "prototyperegistrar.h"
#include "globalconstants.h"

CTamselOstrelDetails::CTamselOstrelDetails()
{
    setClassName("CTamselOstrelDetails");
    setCString("ostrelname", "localostrel");
    setCString("passphrase", "");
    setCString("username", "");
    setCString("password", "");
    setCString("certificatepath", "");
    setCString("privatekeypath", "");
    setCString("privatekeypassword", "");
    setInt("providertype", 0);
    setCString("tamselversionDB", TAMSEL_VERSION);
    setBool("isread", false);
    enableActiveRecord();
}

CTamselOstrelDetails::CTamselOstrelDetails(const CTamselOstrelDetails &other) : CHIntentInheritor(other) {}

CTamselOstrelDetails::~CTamselOstrelDetails() = default;

CHIntent *CTamselOstrelDetails::clone() const
{
    return new CTamselOstrelDetails(*this);
}

CHIntent *CTamselOstrelDetails::create() const
{
    return new CTamselOstrelDetails;
}

// Has no init_priority, so it runs after the static objects that have one.
static const CPrototypeRegistrar<CTamselOstrelDetails> s_registrar("CTamselOstrelDetails");
