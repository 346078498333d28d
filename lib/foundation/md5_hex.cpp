/*
 * Hashes the whole byte string in one OpenSSL call and hex-encodes the digest; a failed call gives
 * an empty string.
 */
#include "foundation/md5_hex.h"

#include <openssl/evp.h>

#include "foundation/hex_text.h"

std::string MD5Hex(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &digest_len, EVP_md5(), nullptr) != 1)
        return "";
    return HexText(std::string(reinterpret_cast<const char*>(digest), digest_len));
}
