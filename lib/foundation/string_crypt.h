// Reversible obfuscation of short texts (Blowfish CFB64 with a 4-byte key
// and a zero IV, then Base64). Not a protection for secrets: anyone with
// the key, which is the same on every appliance unless the administrator
// sets one, can decrypt.
//
// The key is a setting: the file SystemPath(kStringCryptKeyFile) holding
// 8 hexadecimal digits (4 bytes, first byte first). The file must belong
// to root (or to the user running the program) and grant no access to
// group or others; when it is missing the built-in default key is used.
// When it exists but is unusable, nothing is encrypted or decrypted (the
// result is "" and an ERROR is logged under "utility_debug"), so texts
// are never silently sealed with the wrong key.
#pragma once

#include <string>

inline constexpr char kStringCryptKeyFile[] = "/var/packages/Tarnwell/etc/string-crypt-key";

// Reads the key setting into key. 0, or -1 (logged) when the file exists
// but cannot be used.
int LoadStringCryptKey(unsigned char key[4]);

// out = Base64 of the Blowfish-CFB64 cipher bytes of plain ("" for "").
void EncryptString(const std::string& plain, std::string& out);

// Reverse of EncryptString; out is cut at the first NUL byte. "" for text
// that is not valid Base64.
void DecryptString(const std::string& text, std::string& out);
