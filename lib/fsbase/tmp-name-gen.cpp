#include "lib/fsbase/tmp-name-gen.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>
#include <utility>

#include "libquilcat/lib/io/unique-fd.h"

using DriftvaleApplication::UniqueFd;

namespace {

const char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_";

// Reads the key from the kernel: a key taken from the clock would let
// another local user guess the next names, and two processes started in the
// same microsecond would make the same ones.
bool ReadKernelRandom(unsigned char* buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        const ssize_t r = getrandom(buf + got, n - got, 0);
        if (r > 0)
            got += static_cast<size_t>(r);
        else if (r < 0 && errno != EINTR)
            break;
    }
    if (got == n)
        return true;
    UniqueFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    if (!fd)
        return false;
    got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd.get(), buf + got, n - got);
        if (r > 0)
            got += static_cast<size_t>(r);
        else if (r == 0 || errno != EINTR)
            return false;
    }
    return true;
}

} // namespace

std::mutex TmpNameGen::m_lock;

TmpNameGen& TmpNameGen::getInstance()
{
    static TmpNameGen instance;
    return instance;
}

TmpNameGen::TmpNameGen() : m_s_box(), m_key(), m_buffer()
{
    // The logger reads its levels through Config, which writes through
    // these names: it cannot be called from here. The names stay unique
    // (files are created exclusively), only guessable.
    if (!ReadKernelRandom(m_key, sizeof(m_key)))
        std::fprintf(stderr, "[ERROR] %s(%d): no kernel random source for temporary names: %s\n",
                     __FILE_NAME__, __LINE__, strerror(errno));
    for (int i = 0; i < 256; ++i)
        m_s_box[i] = static_cast<unsigned char>(i);
    unsigned j = 0;
    for (int i = 0; i < 256; ++i) {
        j = (j + m_s_box[i] + m_key[i]) & 0xff;
        std::swap(m_s_box[i], m_s_box[j]);
    }
}

ustring TmpNameGen::getTmpName()
{
    char name[9];
    {
        std::lock_guard<std::mutex> guard(m_lock);
        unsigned i = 0;
        unsigned j = 0;
        for (unsigned char& out : m_buffer) {
            i = (i + 1) & 0xff;
            j = (j + m_s_box[i]) & 0xff;
            std::swap(m_s_box[i], m_s_box[j]);
            out = m_s_box[(m_s_box[i] + m_s_box[j]) & 0xff];
        }
        for (int g = 0; g < 2; ++g) {
            const unsigned char* b = m_buffer + 3 * g;
            const unsigned bits = (unsigned(b[0]) << 16) | (unsigned(b[1]) << 8) | b[2];
            for (int k = 0; k < 4; ++k)
                name[4 * g + k] = kAlphabet[(bits >> (18 - 6 * k)) & 0x3f];
        }
    }
    name[8] = '\0';
    return ustring(name);
}

ustring TmpNameGen::getTmpPath(const ustring& dir)
{
    return dir + "/" + getTmpName();
}
