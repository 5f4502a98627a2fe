// Preloaded into a program (LD_PRELOAD): each call of libcurl's global
// set-up appends "threads=<n>" to the file DV_CURL_INIT_RECORD names, n
// being the threads the process had at that moment, then goes on to
// libcurl's own.
#include <curl/curl.h>
#include <dirent.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

int ThreadCount()
{
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return -1;
    int count = 0;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(tasks);
    return count;
}

} // namespace

extern "C" CURLcode curl_global_init(long flags)
{
    if (const char* record = std::getenv("DV_CURL_INIT_RECORD")) {
        if (FILE* out = std::fopen(record, "a")) {
            std::fprintf(out, "threads=%d\n", ThreadCount());
            std::fclose(out);
        }
    }
    using Init = CURLcode (*)(long);
    const auto real = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "curl_global_init"));
    return real != nullptr ? real(flags) : CURLE_FAILED_INIT;
}
