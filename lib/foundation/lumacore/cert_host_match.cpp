/*
 * Decides whether a certificate speaks for a host by testing one name at a time, each given as a
 * pointer and a length. CertMatchesHost walks the certificate, MatchAsn1 turns an ASN.1 string
 * into UTF-8, and MatchCertHostName applies the wildcard rule. No state is kept between calls.
 */
#include "foundation/lumacore/cert_host_match.h"

#include <cstring>
#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <string_view>

namespace Lumacore {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Converts an ASN.1 string to UTF-8 and matches it.
bool MatchAsn1(const ASN1_STRING* value, const std::string& host)
{
    unsigned char* utf8 = nullptr;
    int len = ASN1_STRING_to_UTF8(&utf8, value);
    // A negative length means the conversion failed and left no buffer; otherwise OpenSSL
    // allocated one, which has to live until the match is done.
    if (len < 0) return false;
    bool ok = MatchCertHostName(reinterpret_cast<const char*>(utf8), static_cast<size_t>(len), host);
    OPENSSL_free(utf8);
    return ok;
}

}  // namespace

bool MatchCertHostName(const char* name, size_t name_len, const std::string& host)
{
    if (!name || name_len == 0 || host.empty()) return false;
    std::string_view cert(name, name_len);
    if (cert.find('\0') != std::string_view::npos || host.find('\0') != std::string::npos) return false;
    if (cert[0] != '*') return EqualNoCase(cert, host);
    // The size test comes first so that cert[1] exists; it also turns away "*" and "*.", which
    // leave no suffix.
    if (cert.size() < 3 || cert[1] != '.') return false;
    std::string_view suffix = cert.substr(2);
    if (suffix.find('*') != std::string_view::npos) return false;
    if (EqualNoCase(suffix, host)) return true;
    size_t dot = host.find('.');
    // For host "a.b.com" the first dot is at 1, so "b.com" is compared: "*.b.com" matches and
    // "*.com" does not. A host that begins with a dot has an empty first label and is refused.
    return dot != std::string::npos && dot > 0 && EqualNoCase(suffix, std::string_view(host).substr(dot + 1));
}

bool CertMatchesHost(X509* cert, const std::string& host)
{
    X509_NAME* subject = X509_get_subject_name(cert);
    int index = subject ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
    if (index >= 0) {
        X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, index);
        if (entry && MatchAsn1(X509_NAME_ENTRY_get_data(entry), host)) return true;
    }
    // The decoded list belongs to this function, so the loop below ends through its condition
    // instead of returning, and the list is freed on a match too.
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    if (!names) return false;
    bool matched = false;
    for (int i = 0; i < sk_GENERAL_NAME_num(names) && !matched; ++i) {
        const GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
        if (gn->type == GEN_DNS) matched = MatchAsn1(gn->d.dNSName, host);
    }
    GENERAL_NAMES_free(names);
    return matched;
}

}  // namespace Lumacore
