#pragma once

// Private to the crypto module: the one OpenSSL library context of the
// process and the algorithms fetched from it. Nothing outside lib/crypto
// includes this header.

#include <openssl/types.h>

#include "lib/crypto/cipher.h"
#include "lib/crypto/digest.h"

namespace crypto_internal {

// The library context with the legacy and default providers loaded; made on
// first use (thread-safe) and freed at exit. Null when it could not be set up.
OSSL_LIB_CTX* LibContext();
// Fetched once per process; null when the algorithm is unavailable.
const EVP_MD* FetchedDigest(Digest::Algo algo);
const char* DigestName(Digest::Algo algo);
const EVP_CIPHER* FetchedCipher(Cipher::Algo algo);
EVP_MAC* FetchedHmac();

} // namespace crypto_internal
