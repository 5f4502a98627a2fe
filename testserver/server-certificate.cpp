/*
 * Makes a server key and a self-signed certificate by running the openssl command as a child
 * process. Generate creates the folder, then an empty key file, then lets openssl write the key
 * and the certificate; each step relies on the one before, and a failure after the folder exists
 * removes the folder again. CertPath and KeyPath derive their answers from the folder, so Generate
 * must have succeeded before the files they name can be used.
 */
#include "testserver/server-certificate.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "libquilcat/lib/io/unique-fd.h"

extern char** environ;

namespace {

// Runs the openssl command with argv (no shell), its output silenced: the
// exit status, or -1 when it could not be started.
int RunOpenssl(const std::vector<std::string>& args)
{
    // The pointers borrow the strings of args, which must stay unchanged until the spawn below has
    // read them; the closing null marks the end of the list.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error number instead of setting errno.
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    // A signal can interrupt the wait; without the retry the child would be left unreaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

std::string ServerCertificate::CertPath() const
{
    return m_dir.path().empty() ? std::string() : m_dir.path() + "/server.pem";
}

std::string ServerCertificate::KeyPath() const
{
    return m_dir.path().empty() ? std::string() : m_dir.path() + "/server.key";
}

int ServerCertificate::Generate(std::string& error)
{
    if (m_dir.Make("driftvale-testserver", error) != 0) {
        error = "certificate: " + error;
        return -1;
    }
    // The key file exists, private, before openssl writes into it.
    const DriftvaleApplication::UniqueFd key(
        ::open(KeyPath().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!key) {
        error = "cannot create " + KeyPath() + ": " + std::strerror(errno);
        m_dir.Remove();
        return -1;
    }
    // -nodes leaves the key unencrypted, so no passphrase is asked for.
    const int status =
        RunOpenssl({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "30", "-subj", "/CN=localhost", "-addext",
                    "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", KeyPath(), "-out", CertPath()});
    if (status != 0) {
        error = status < 0 ? "cannot run the openssl command"
                           : "openssl could not make a certificate (exit " + std::to_string(status) + ")";
        m_dir.Remove();
        return -1;
    }
    return 0;
}
