#include "fixture.h"

#include "credentials.h"
#include "crypto.h"
#include "memory.h"
#include "obscure.h"
#include "publickeycontext.h"
#include "talrixrc.h"
#include "vesk.h"
#include "vesksec.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <cstring>

using namespace talrix;

namespace {

struct Record {
    CREDENTIALS value = {};
    ~Record() { VeskFreeCredentials(&value); }
};

bool allZero(const CREDENTIALS &record)
{
    static const CREDENTIALS zero = {};
    return std::memcmp(&record, &zero, sizeof record) == 0;
}

class Credentials : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(crypto::Initialize(), 0); }
};

TEST_F(Credentials, ConversionByType)
{
    struct Case {
        uint32_t type;
        int result;
        uint32_t storedType;
    };
    const Case cases[] = {
        {VESK_CredentialType_Default, 0, VESK_CredentialType_None},
        {VESK_CredentialType_None, 0, VESK_CredentialType_None},
        {VESK_CredentialType_SystemService, TALRIX_RC_NotSupported, VESK_CredentialType_SystemService},
        {VESK_CredentialType_Stored, TALRIX_RC_NotSupported, VESK_CredentialType_Stored},
        {VESK_CredentialType_SmartCard, TALRIX_RC_NotSupported, 0},
        {10, TALRIX_RC_InvalidParameter, 0},
    };
    for (const Case &c : cases) {
        Record in, block;
        in.value.type = c.type;
        EXPECT_EQ(ProcessCredentials(&in.value, &block.value), c.result) << c.type;
        EXPECT_EQ(block.value.type, c.storedType) << c.type;
    }
}

TEST_F(Credentials, UserAndPasswordAreKeptObscured)
{
    Record in, block;
    in.value.type = VESK_CredentialType_UserAndPassword;
    in.value.userName = DuplicateText("admin");
    in.value.password = DuplicateText("");
    ASSERT_EQ(ProcessCredentials(&in.value, &block.value), 0) << "an empty password is still a password";
    EXPECT_EQ(block.value.type, uint32_t(VESK_CredentialType_ObscuredUserAndPassword));
    ASSERT_NE(block.value.userName, nullptr);
    EXPECT_STRNE(block.value.userName, "admin");
    char *user = RevealText(block.value.userName);
    EXPECT_STREQ(user, "admin");
    WipeText(user);

    Record obscured, copy;
    obscured.value.type = VESK_CredentialType_ObscuredUserAndPassword;
    obscured.value.userName = DuplicateText(block.value.userName);
    obscured.value.password = ObscureText("pw");
    ASSERT_EQ(ProcessCredentials(&obscured.value, &copy.value), 0);
    EXPECT_STREQ(copy.value.userName, block.value.userName) << "obscured values are copied as they are";

    Record missing, none;
    missing.value.type = VESK_CredentialType_UserAndPassword;
    missing.value.userName = DuplicateText("admin");
    EXPECT_EQ(ProcessCredentials(&missing.value, &none.value), TALRIX_RC_InvalidParameter);
    EXPECT_TRUE(allZero(none.value));
}

TEST_F(Credentials, CertificateSourcesInOrder)
{
    QByteArray certificate = readFixture("client-cert.pem"), key = readFixture("client-key.pem");
    QByteArray pfxPath = QByteArray(TAMSEL_FIXTURES "/client.pfx");
    char passPhrase[] = "pfxpass";

    // A PFX file comes before certificate data, which here is unusable.
    Record pfx, block;
    pfx.value.type = VESK_CredentialType_Certificate;
    pfx.value.pfxFile = pfxPath.data();
    pfx.value.passPhrase = passPhrase;
    pfx.value.certificateData = reinterpret_cast<const uint8_t *>("junk");
    pfx.value.certificateLength = 4;
    pfx.value.privateKeyData = reinterpret_cast<const uint8_t *>("junk");
    pfx.value.privateKeyLength = 4;
    ASSERT_EQ(ProcessCredentials(&pfx.value, &block.value), 0);
    ASSERT_EQ(block.value.type, uint32_t(VESK_CredentialType_PublicKey));
    EXPECT_TRUE(block.value.keyContext->HasPrivateKey());

    Record data, fromData;
    data.value.type = VESK_CredentialType_Certificate;
    data.value.certificateData = reinterpret_cast<const uint8_t *>(certificate.constData());
    data.value.certificateLength = uint64_t(certificate.size());
    data.value.privateKeyData = reinterpret_cast<const uint8_t *>(key.constData());
    data.value.privateKeyLength = uint64_t(key.size());
    EXPECT_EQ(ProcessCredentials(&data.value, &fromData.value), 0);

    Record unreadable, failed;
    unreadable.value.type = VESK_CredentialType_Certificate;
    char missingFile[] = "/nonexistent/client.pfx";
    unreadable.value.pfxFile = missingFile;
    EXPECT_EQ(ProcessCredentials(&unreadable.value, &failed.value), TALRIX_RC_AccessDenied);
    EXPECT_TRUE(allZero(failed.value)) << "a failed conversion leaves the block released";

    Record nothing, empty;
    nothing.value.type = VESK_CredentialType_Certificate;
    EXPECT_EQ(ProcessCredentials(&nothing.value, &empty.value), TALRIX_RC_InvalidParameter);
}

TEST_F(Credentials, CallerKeyContextsAndTokens)
{
    crypto::PublicKeyContext context;
    Record in, block;
    in.value.type = VESK_CredentialType_PublicKey;
    in.value.keyContext = &context;
    ASSERT_EQ(ProcessCredentials(&in.value, &block.value), 0);
    EXPECT_EQ(block.value.keyContext, &context);
    EXPECT_EQ(block.value.callerOwnsContext, 1u);
    VeskFreeCredentials(&block.value); // must leave the caller's context alone
    in.value = CREDENTIALS{};          // the caller's record does not own it either

    Record token, copy;
    token.value.type = VESK_CredentialType_SessionToken;
    token.value.tokenLength = 96;
    std::memset(token.value.token, 'T', 96);
    ASSERT_EQ(ProcessCredentials(&token.value, &copy.value), 0);
    EXPECT_EQ(std::memcmp(&token.value, &copy.value, sizeof copy.value), 0);
}

TEST_F(Credentials, TheModuleBlockIsClearedByTheLastTerminate)
{
    ASSERT_EQ(VeskInitialize(nullptr), 0);
    Record in;
    in.value.type = VESK_CredentialType_UserAndPassword;
    in.value.userName = DuplicateText("admin");
    in.value.password = DuplicateText("pw");
    EXPECT_EQ(VeskUseCredentials(&in.value), 0);
    EXPECT_EQ(VeskUseCredentials(nullptr), EINVAL);
    EXPECT_EQ(VeskStoredCredentials().type, uint32_t(VESK_CredentialType_ObscuredUserAndPassword));
    Record bad;
    bad.value.type = 11;
    EXPECT_EQ(VeskUseCredentials(&bad.value), EINVAL);
    EXPECT_TRUE(allZero(VeskStoredCredentials())) << "a failed conversion leaves no credentials";
    EXPECT_EQ(VeskUseCredentials(&in.value), 0);
    VeskTerminate();
    EXPECT_TRUE(allZero(VeskStoredCredentials()));
}

} // namespace
