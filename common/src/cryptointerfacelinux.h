#pragma once

#include "cryptointerface.h"

// Keys as hexadecimal text over the AES routines of CGlobal: key size 16 encrypts in the
// engine's AES-128 form, 32 in the stored AES-256 form.
class CCryptoInterfaceLinux final : public CCryptoInterface
{
public:
    CCryptoInterfaceLinux();
    explicit CCryptoInterfaceLinux(int keySize);

    int generateKey(int type) override;
    int noOperation() override;
    int exportKey(int type, QString &keyText, bool encrypted) override;
    int importKey(int type, const QString &keyText, bool encrypted) override;
    int encrypt(const QString &plainText, QString &cipherText) override;
    int decrypt(const QString &cipherText, QString &plainText) override;

private:
    QString m_passphraseKey;
    QString m_sessionKey;
    int m_keySize;
};
