/*
 * Two tables pair client error codes with the numbers an answer carries, and one search serves
 * both, so a new code needs only a row in the right table.
 */
#include "testserver/error-numbers.h"

#include "include/error-code.h"
#include "lib/server-protocol/proto-section.h"

namespace {

struct Pair {
    int code;
    unsigned int number;
};

// The named numbers first, then one number of each class.
constexpr Pair kServerNumbers[] = {
    {ERR_PERMISS, 0x3002},
    {ERR_QUOTA, 0x4001},
    {ERR_DISKFULL, 0x4002},
    {ERR_VIEW_PATH, 0x3003},
    {ERR_PERMISS_READ_ONLY, 0x3004},
    {ERR_NOT_MOUNTED, 0x3005},
    {ERR_AUTH, 0x1001},
    {ERR_VIEW, 0x3001},
    {ERR_VERSION, 0x5001},
    {ERR_SERVER, 0x7001},
    {ERR_INT, 0x8001},
};

constexpr Pair kTlsNumbers[] = {
    {ERR_SERVER, SPROTO_RES_ERR},
    {ERR_VERSION, SPROTO_RES_UPGRADE},
    {ERR_SYS, SPROTO_RES_INVALID},
};

// Positive values bypass the table: 0x4001 comes back unchanged, and ERR_QUOTA reaches the same
// number through its row. The 0 for a missing row is what makes Exchange::ErrorNumber fall back to
// ERR_SERVER.
template <size_t N>
unsigned int Lookup(const Pair (&table)[N], int error)
{
    if (error > 0) {
        return static_cast<unsigned int>(error);
    }
    for (const Pair& p : table) {
        if (p.code == error) {
            return p.number;
        }
    }
    return 0;
}

} // namespace

unsigned int ServerErrorNumber(int error)
{
    return Lookup(kServerNumbers, error);
}

unsigned int TlsErrorNumber(int error)
{
    return Lookup(kTlsNumbers, error);
}
