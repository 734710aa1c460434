/*
 * Names the deploy-results record and makes its copies: clone() carries the contents over through
 * the base copy constructor, while create() starts from a fresh record.
 */
#include "kestrindeployresultns.h"

CKestrinDeployResultNS::CKestrinDeployResultNS()
{
    setClassName("CKestrinDeployResultNS");
}

CKestrinDeployResultNS::CKestrinDeployResultNS(const CKestrinDeployResultNS &other) : CHIntentInheritor(other) {}

CKestrinDeployResultNS::~CKestrinDeployResultNS() = default;

CHIntent *CKestrinDeployResultNS::clone() const
{
    return new CKestrinDeployResultNS(*this);
}

CHIntent *CKestrinDeployResultNS::create() const
{
    return new CKestrinDeployResultNS;
}
