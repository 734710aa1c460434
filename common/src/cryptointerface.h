#pragma once

#include <QString>

// A holder of the agent's two symmetric keys: the session key (type 0), with which texts are
// encrypted, and the pass-phrase key (type 1), which only protects the session key.
// Every operation returns 0 on success and 1 on failure.
class CCryptoInterface
{
public:
    virtual int generateKey(int type) = 0;
    // Does nothing and succeeds; it keeps its place among the operations.
    virtual int noOperation() = 0;
    virtual int exportKey(int type, QString &keyText, bool encrypted) = 0;
    virtual int importKey(int type, const QString &keyText, bool encrypted) = 0;
    virtual int encrypt(const QString &plainText, QString &cipherText) = 0;
    virtual int decrypt(const QString &cipherText, QString &plainText) = 0;

protected:
    // Objects are destroyed through their concrete type.
    ~CCryptoInterface() = default;
};
