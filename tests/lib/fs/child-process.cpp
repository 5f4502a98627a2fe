/*
 * Runs a function in a forked child and brings its text back through a pipe, so that changes of
 * user or file limit end with the child. The public runners differ only in the preparation they
 * pass to RunPrepared, which the child carries out before the function itself. Failures come back
 * as plain text in place of the result, so a comparing test shows them.
 */
#include "tests/lib/fs/child-process.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fstest {

namespace {

std::string RunPrepared(const std::function<bool()>& prepare, const std::function<std::string()>& fn)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    const pid_t pid = ::fork();
    if (pid < 0)
        return "fork failed";
    if (pid == 0) {
        ::close(fds[0]);
        const std::string out = prepare() ? fn() : "prepare failed";
        size_t done = 0;
        // A pipe may take fewer bytes than offered, so the rest is sent in further rounds.
        while (done < out.size()) {
            const ssize_t w = ::write(fds[1], out.data() + done, out.size() - done);
            if (w <= 0)
                ::_exit(1);
            done += static_cast<size_t>(w);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    // Reading ends once no write end is open, which is why the parent closed its own copy first.
    // Waiting for the child before reading could hang: a child with more output than the pipe
    // holds would block in write.
    while ((n = ::read(fds[0], buf, sizeof(buf))) > 0)
        out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed";
    return out;
}

} // namespace

std::string RunInChild(const std::function<std::string()>& fn)
{
    return RunPrepared([] { return true; }, fn);
}

std::string RunAsNobody(const std::function<std::string()>& fn)
{
    return RunPrepared(
        [] {
            const struct passwd* pw = ::getpwnam("nobody");
            // The order matters: after setuid the process no longer has the right to change its
            // groups or gid.
            return pw && ::setgroups(0, nullptr) == 0 && ::setgid(pw->pw_gid) == 0 &&
                   ::setuid(pw->pw_uid) == 0;
        },
        fn);
}

std::string RunWithFileLimit(off_t max_bytes, const std::function<std::string()>& fn)
{
    return RunPrepared(
        [max_bytes] {
            ::signal(SIGXFSZ, SIG_IGN);
            // The limit only shows up as EFBIG because SIGXFSZ is ignored; by default that signal
            // would kill the child.
            const struct rlimit limit = {static_cast<rlim_t>(max_bytes), static_cast<rlim_t>(max_bytes)};
            return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
        },
        fn);
}

std::string ListFolder(const std::string& dir)
{
    std::vector<std::string> names;
    // A folder that cannot be opened gives the same empty text as an empty one.
    if (DIR* dp = ::opendir(dir.c_str())) {
        while (const struct dirent* de = ::readdir(dp)) {
            if (strcmp(de->d_name, ".") != 0 && strcmp(de->d_name, "..") != 0)
                names.push_back(de->d_name);
        }
        ::closedir(dp);
    }
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const auto& name : names)
        joined += (joined.empty() ? "" : " ") + name;
    return joined;
}

} // namespace fstest
