/*
 * Draws random bytes from the crypto module's own OpenSSL context; a zero-length request succeeds
 * without touching it.
 */
#include "lib/crypto/random.h"

#include <openssl/rand.h>

#include "lib/crypto/provider-context.h"

int RandomBytes(void* out, size_t n)
{
    if (n == 0)
        return 0;
    OSSL_LIB_CTX* ctx = crypto_internal::LibContext();
    if (!out || !ctx)
        return -1;
    return RAND_bytes_ex(ctx, static_cast<unsigned char*>(out), n, 0) == 1 ? 0 : -1;
}
