/*
 * Checks which key names count as secret, and that a masked copy of a nested object shows "***" in
 * place of secret values while the source object keeps them.
 */
#include "protocol/secret-mask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SecretMaskTest, SecretKeysAreRecognisedByTheirLastWord)
{
    // Underscores, hyphens and a change to upper case separate words. So user_proxy_pass is
    // secret, while bypass merely ends in the same letters and session_id has id as its last word.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"passwd", true},
        {"password", true},
        {"pass", true},
        {"sid", true},
        {"session", true},
        {"token", true},
        {"secret", true},
        {"_password", true},
        {"PASSWORD", true},
        {"proxy_password", true},
        {"user_proxy_pass", true},
        {"resume_token", true},
        {"_resume_token", true},
        {"userPassword", true},
        {"client-secret", true},
        {"session_id", false},
        {"session_list", false},
        {"sess_id", false},
        {"bypass", false},
        {"compass", false},
        {"inside", false},
        {"ssl_signature", false},
        {"user", false},
        {"", false},
        {"__password", true},
    };
    for (const auto& [key, secret] : cases) {
        EXPECT_EQ(IsSecretKey(key), secret) << key;
    }
}

TEST(SecretMaskTest, MaskedCopiesHideEverySecretAtAnyDepth)
{
    PObject request;
    request["user"] = "bob";
    request["password"] = "hunter2";
    // The secret key here holds an object, which is replaced as a whole: the inner id disappears
    // along with its value.
    request["auth"]["session"]["id"] = "tok";
    request["list"].asArray().resize(1);
    // A number under a secret key is masked as the same string, whereas the number under
    // session_id stays 7.
    request["list"].asArray()[0]["token"] = static_cast<PObject::integer_type>(12345);
    request["session_id"] = static_cast<PObject::integer_type>(7);

    const PObject masked = MaskSecrets(request);
    EXPECT_EQ(masked.toString(), "{\"auth\": {\"session\": \"***\"}, \"list\": [{\"token\": \"***\"}], "
                                 "\"password\": \"***\", \"session_id\": 7, \"user\": \"bob\"}");
    // The original is untouched.
    EXPECT_EQ(request["password"].asString(), "hunter2");
}

} // namespace
