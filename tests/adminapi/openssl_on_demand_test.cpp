// adminapi reaches OpenSSL only through the forwarding functions of
// adminapi/openssl_on_demand, which load the shared library on the first
// call. This binary links them the way adminapi does, and runs the library's
// own cipher, TLS, certificate-name and string-encryption tests over them;
// the cases here show that the calls really go through the forwarding.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include "foundation/md5_hex.h"

namespace {

const void* ObjectHolding(const void* address)
{
    Dl_info info{};
    return dladdr(address, &info) ? info.dli_fbase : nullptr;
}

}  // namespace

TEST(OpenSslOnDemand, FunctionsAreTheProgramsOwnNotTheLibrarys)
{
    const void* program = ObjectHolding(reinterpret_cast<const void*>(&ObjectHolding));
    ASSERT_NE(program, nullptr);
    for (const void* function : {reinterpret_cast<const void*>(&EVP_Digest),
                                 reinterpret_cast<const void*>(&EVP_EncryptInit_ex),
                                 reinterpret_cast<const void*>(&RAND_bytes),
                                 reinterpret_cast<const void*>(&SSL_new)})
        EXPECT_EQ(ObjectHolding(function), program);
}

TEST(OpenSslOnDemand, FirstCallLoadsTheLibraryAndAnswers)
{
    EXPECT_EQ(MD5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    void* crypto = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(crypto, nullptr);
    if (crypto)
        dlclose(crypto);

    unsigned char first[32] = {}, second[32] = {};
    ASSERT_EQ(RAND_bytes(first, sizeof first), 1);
    ASSERT_EQ(RAND_bytes(second, sizeof second), 1);
    EXPECT_NE(std::string(reinterpret_cast<char*>(first), sizeof first),
              std::string(reinterpret_cast<char*>(second), sizeof second));
}
