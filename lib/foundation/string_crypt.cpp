/*
 * Turns strings into printable text and back: both directions load the 4-byte key, run the same
 * cipher routine and differ in which side of it the Base64 step is on. The key file is read again
 * for each call, so a changed setting applies from the next string on. The output is cleared
 * before the key is loaded, which leaves it empty on failure; input and output must therefore be
 * different objects.
 */
#include "foundation/string_crypt.h"

// The Blowfish primitives are deprecated in OpenSSL 3 but remain the one
// way to use them without loading the legacy provider.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/base64.h"
#include "foundation/logger.h"
#include "foundation/system_root.h"

namespace {

const char kComponent[] = "utility_debug";

// The key used when no setting file exists.
const unsigned char kDefaultKey[4] = {0x5a, 0x3c, 0x96, 0xe1};

// Two digits make one byte, high digit first: "1f" gives (1 << 4) | 15 = 31. A short text stops at
// its NUL, which is no hex digit, so nothing is read past the end. On failure key may be partly
// overwritten.
bool ParseHexKey(const char* text, unsigned char key[4])
{
    for (int i = 0; i < 4; ++i) {
        unsigned value = 0;
        for (int k = 0; k < 2; ++k) {
            char c = text[i * 2 + k];
            value <<= 4;
            if (c >= '0' && c <= '9') value |= c - '0';
            else if (c >= 'a' && c <= 'f') value |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') value |= c - 'A' + 10;
            else return false;
        }
        key[i] = static_cast<unsigned char>(value);
    }
    // Only a line end may follow.
    const char* rest = text + 8;
    return *rest == '\0' || strcmp(rest, "\n") == 0;
}

// Runs Blowfish CFB64 over n bytes; encrypt is BF_ENCRYPT or BF_DECRYPT.
void RunCipher(const unsigned char key_bytes[4], const unsigned char* in, unsigned char* out,
               size_t n, int encrypt)
{
    BF_KEY key;
    BF_set_key(&key, 4, key_bytes);
    // The zero start makes equal texts under one key give equal cipher bytes, and decryption needs
    // nothing stored beside them. CFB adds no padding: n bytes in, n bytes out.
    unsigned char iv[8] = {};
    int num = 0;
    BF_cfb64_encrypt(in, out, static_cast<long>(n), &key, iv, &num, encrypt);
    OPENSSL_cleanse(&key, sizeof key);
}

}  // namespace

int LoadStringCryptKey(unsigned char key[4])
{
    const std::string path = SystemPath(kStringCryptKeyFile);
    FILE* f = fopen(path.c_str(), "re");
    if (!f) {
        // Only absence selects the default key; another error, such as EACCES, fails the call.
        if (errno == ENOENT) {
            memcpy(key, kDefaultKey, sizeof kDefaultKey);
            return 0;
        }
        Logger::Log(3, kComponent, "[ERROR] utility(%d): cannot read key file '%s': %s\n", __LINE__,
                    path.c_str(), strerror(errno));
        return -1;
    }
    struct stat st;
    char line[64] = {};
    // fstat on the open stream examines the very file that was read, even if the path is replaced
    // meanwhile.
    bool ok = fstat(fileno(f), &st) == 0 && fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    if (!ok) {
        Logger::Log(3, kComponent, "[ERROR] utility(%d): cannot read key file '%s'\n", __LINE__,
                    path.c_str());
        return -1;
    }
    // Mask 077 picks the group and other bits: mode 0600 passes, 0640 leaves 040 and is refused.
    if ((st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & 077) != 0 ||
        !S_ISREG(st.st_mode)) {
        Logger::Log(3, kComponent,
                    "[ERROR] utility(%d): key file '%s' must be a regular file readable by its "
                    "owner only\n",
                    __LINE__, path.c_str());
        return -1;
    }
    if (!ParseHexKey(line, key)) {
        Logger::Log(3, kComponent, "[ERROR] utility(%d): key file '%s' must hold 8 hex digits\n",
                    __LINE__, path.c_str());
        return -1;
    }
    return 0;
}

void EncryptString(const std::string& plain, std::string& out)
{
    out = "";
    unsigned char key[4];
    if (LoadStringCryptKey(key) != 0)
        return;
    const size_t len = plain.size();
    // The extra byte keeps the buffer non-empty when plain is "".
    std::vector<unsigned char> cipher(len + 1);
    RunCipher(key, reinterpret_cast<const unsigned char*>(plain.data()), cipher.data(), len,
              BF_ENCRYPT);
    char* encoded = Base64Encode(cipher.data(), len);
    out = encoded;
    delete[] encoded;
    OPENSSL_cleanse(key, sizeof key);
}

void DecryptString(const std::string& text, std::string& out)
{
    out = "";
    unsigned char key[4];
    if (LoadStringCryptKey(key) != 0)
        return;
    const size_t len = text.size();
    std::vector<unsigned char> decoded(len + 1), plain(len + 1);
    // Goes in as the buffer size and is then used as the number of decoded bytes. Four Base64
    // characters give at most three bytes, so the text's length is room enough.
    size_t decoded_len = len + 1;
    if (Base64Decode(text.data(), len, decoded.data(), decoded_len)) {
        RunCipher(key, decoded.data(), plain.data(), decoded_len, BF_DECRYPT);
        plain[decoded_len] = 0;
        out = reinterpret_cast<const char*>(plain.data());
    }
    OPENSSL_cleanse(key, sizeof key);
}
