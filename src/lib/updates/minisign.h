#pragma once
// Verification of minisign signatures (Ed25519) with OpenSSL's libcrypto.
#include <string>
#include <string_view>

#include "common/result.h"

namespace brindlex {

struct MinisignVerified {
  std::string trusted_comment;  // the text after "trusted comment: "
};

// Verifies `data` against a minisign signature file and public-key file, both given as the
// standard base64 of the whole file (the form of update manifests and of the configuration).
// Both signature kinds are accepted: "ED" (the BLAKE2b-512 of the data is signed) and the legacy
// "Ed" (the data itself is signed). The signature's key id must be the key's, and the global
// signature over the signature and the trusted comment must verify too.
Result<MinisignVerified> verify_minisign(std::string_view data, std::string_view signature_base64,
                                         std::string_view public_key_base64);

}  // namespace brindlex
