// Matching a TLS peer certificate's names against the expected host.
//
// Case-insensitive (ASCII). A name without a leading "*" must equal the
// host. "*.suffix" matches the host "suffix" itself and any host whose part
// after its first "." equals suffix (one leading label). A bare "*", any
// other use of "*", and names holding a NUL byte match nothing. Names are
// compared with their explicit lengths.
#pragma once

#include <cstddef>
#include <string>

typedef struct x509_st X509;

namespace Lumacore {

bool MatchCertHostName(const char* name, size_t name_len, const std::string& host);
// The subject's common name first, then every DNS entry of the
// subject-alternative-name extension; true on the first match.
bool CertMatchesHost(X509* cert, const std::string& host);

}  // namespace Lumacore
