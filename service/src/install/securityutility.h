#pragma once

#include <QString>

// Decides whether staged components, the update engine's files and package-signing keys may be
// trusted. The order of the operations is fixed.
class CSecurityUtility
{
public:
    virtual ~CSecurityUtility() = default;
    // 0 when every KVEX and RPM file of the directory is verified, 1 otherwise.
    virtual int verifyStagedComponents(const QString &stagingDirectory) = 0;
    // True when the signature test of one RPM failed.
    virtual bool checkRpmSignature(const QString &rpmPath) = 0;
    // 0 when the engine's files in the directory are verified, 1 otherwise.
    virtual int verifyEngineFiles(const QString &stagingDirectory) = 0;
    // 0 when every known package-signing key is installed afterwards, 1 otherwise.
    virtual int importKnownKeys() = 0;
    // 0 when the RPM is signed with a known key, 1 otherwise.
    virtual int checkKnownKey(const QString &rpmPath) = 0;
};
