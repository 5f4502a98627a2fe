/*
 * Builds the inputs and reference results that the delta engine's tests compare against. Content
 * comes from a seeded generator, so equal sizes and seeds give equal bytes, whether made in memory
 * or streamed to disk. The reference side runs rdiff and cmp as child processes and judges them by
 * exit code alone, while PassDigest drives the project's own SimpleFileReader over the same kind
 * of files.
 */
#include "tests/rsapi/rsapi-test-support.h"

#include "rsapi/simple-file-reader.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace rsapitest {

namespace {

// The state is carried from call to call, and a tail shorter than 8 bytes still uses up a whole
// step. Output made in portions therefore matches one long fill only while each portion but the
// last is a multiple of 8, as 1 MiB is.
void FillRandom(uint64_t* state, uint8_t* out, size_t n)
{
    uint64_t x = *state;
    for (size_t i = 0; i < n; i += 8) {
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        const uint64_t v = x * 0x2545F4914F6CDD1DULL;
        std::memcpy(out + i, &v, n - i < 8 ? n - i : 8);
    }
    *state = x;
}

uint64_t SeedState(uint64_t seed)
{
    // The added constant keeps seed 0 from giving state 0, which the xorshift steps would never
    // leave.
    return seed * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL;
}

} // namespace

std::string RandomBytes(size_t n, uint64_t seed)
{
    std::string bytes(n, '\0');
    uint64_t state = SeedState(seed);
    FillRandom(&state, reinterpret_cast<uint8_t*>(&bytes[0]), n);
    return bytes;
}

void WriteRandomFile(const std::string& path, uint64_t size, uint64_t seed)
{
    const size_t kPortion = 1 << 20;
    std::unique_ptr<uint8_t[]> portion(new uint8_t[kPortion]);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot create " + path);
    uint64_t state = SeedState(seed);
    bool ok = true;
    for (uint64_t left = size; left > 0 && ok;) {
        const size_t n = left < kPortion ? static_cast<size_t>(left) : kPortion;
        FillRandom(&state, portion.get(), n);
        ok = std::fwrite(portion.get(), 1, n, f) == n;
        left -= n;
    }
    // fclose comes first in the condition so that the file is closed even after a short write; it
    // also reports errors in flushing the last buffered bytes.
    if (std::fclose(f) != 0 || !ok)
        throw std::runtime_error("cannot write " + path);
}

int Run(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    // The child leaves through _exit so that stdio buffers and exit handlers inherited from the
    // test are not run twice. A program that cannot be executed shows up as 127.
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RdiffSignature(const std::string& basis, const std::string& signature)
{
    // Hash, rolling sum and sizes are all spelled out, so the result does not hang on rdiff's
    // defaults.
    return Run({"rdiff", "-f", "-H", "md4", "-R", "rollsum", "-b", "2048", "-S", "8", "signature", basis,
                signature});
}

int RdiffDelta(const std::string& signature, const std::string& file, const std::string& delta)
{
    return Run({"rdiff", "-f", "delta", signature, file, delta});
}

int RdiffPatch(const std::string& basis, const std::string& delta, const std::string& out)
{
    return Run({"rdiff", "-f", "patch", basis, delta, out});
}

bool FilesEqual(const std::string& a, const std::string& b)
{
    // cmp exits with 0 only for identical files, so a missing file counts as different.
    return Run({"cmp", "-s", a, b}) == 0;
}

std::string PassDigest(const std::string& file, const std::string& signature, const std::string& delta,
                       const std::string& old_signature)
{
    ustring digest;
    SimpleFileReader pass;
    pass.setFile(file);
    pass.setHashString(digest);
    pass.setSignature(signature, 2048, 8);
    if (!delta.empty())
        pass.setDelta(delta, old_signature);
    return pass.readFile() == 0 ? std::string(digest.c_str()) : std::string();
}

} // namespace rsapitest
