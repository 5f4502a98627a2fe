/*
 * Builds a temporary client installation from the built programs and configuration files, then
 * runs the UI program from it as a child process. The InstallRoot constructor fills the folder
 * tree, and UiProcess takes its home folder and program path from the finished root, so the root
 * has to outlive the process. A failed copy or start is recorded as a test failure without
 * stopping the test. On destruction the root finds leftover processes by their executable path,
 * which also catches those the test never started itself.
 */
#include "tests/support/install-root.h"

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

namespace dvtest {

namespace {

void Copy(const std::string& from, const std::string& to)
{
    std::error_code error;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
    // ADD_FAILURE does not return, so the constructor goes on with the remaining files and one run
    // names every copy that failed.
    if (error)
        ADD_FAILURE() << "copy " << from << " to " << to << ": " << error.message();
}

} // namespace

InstallRoot::InstallRoot() : InstallRoot(Options{}) {}

// Members are initialised in declaration order: m_dir must exist before m_home is built from it,
// and m_home before m_root.
InstallRoot::InstallRoot(const Options& options)
    : m_home(m_dir / options.home), m_root(m_home + "/.Driftvale")
{
    // This also creates the home folder and the root above them. It has to come first because
    // copy_file does not create missing parent folders.
    for (const char* folder : {"Driftvale.app/bin", "Driftvale.app/conf", "Driftvale.app/log_template"})
        std::filesystem::create_directories(*this / folder);
    Copy(DV_UI_PATH, UiProgram());
    Copy(DV_DAEMON_PATH, DaemonProgram());
    if (!options.without_connect)
        Copy(DV_CONNECT_PATH, ConnectProgram());
    for (const auto& entry : std::filesystem::directory_iterator(DV_CONF_DIR))
        Copy(entry.path(), *this / ("Driftvale.app/conf/" + entry.path().filename().string()));
    WriteFile(*this / "Driftvale.app/log_template/syncfolder_c.debug", options.levels);
}

InstallRoot::~InstallRoot()
{
    // The links in /proc carry resolved paths, so the prefix is resolved too. The closing slash
    // keeps a sibling such as "bin2" from matching "bin".
    const std::string bin = RealPath(*this / "Driftvale.app/bin") + "/";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // The link cannot be read for a process that has just ended or belongs to another user;
        // such an entry sets error and is passed over.
        std::string exe = std::filesystem::read_symlink(entry.path() / "exe", error).string();
        if (!error && exe.compare(0, bin.size(), bin) == 0)
            kill(std::stoi(name), SIGKILL);
    }
}

std::string InstallRoot::operator/(const std::string& rel) const
{
    return m_root + "/" + rel;
}

std::string InstallRoot::UiLog() const
{
    return ReadFile(*this / "log/ui.log");
}

std::string InstallRoot::DaemonLog() const
{
    return ReadFile(*this / "log/daemon.log");
}

UiProcess::UiProcess(const InstallRoot& root, const std::vector<std::string>& args,
                     const std::vector<std::string>& env)
{
    static std::atomic<int> serial{0};
    // The counter gives each process of one test program its own pair of files: ui-0.out and
    // ui-0.err, then ui-1.out and ui-1.err.
    const std::string base = root.home() + "/../ui-" + std::to_string(serial++);
    m_stdout = base + ".out";
    m_stderr = base + ".err";
    // env execs the program itself: the child's pid is driftvale-ui's.
    // Qt's offscreen platform keeps its screens past exit, and telling its
    // leaks from ours takes full stacks, which make each start ten times
    // slower: the program runs without the leak checker (the address and
    // undefined-behaviour checks stay; the in-process tests check leaks).
    const char* asan = getenv("ASAN_OPTIONS");
    // For AddressSanitizer a later option wins, so "detect_leaks=1" in the caller's environment
    // becomes "detect_leaks=1:detect_leaks=0" and stays off.
    std::vector<std::string> command{"HOME=" + root.home(), "QT_QPA_PLATFORM=offscreen",
                                     "XDG_RUNTIME_DIR=" + root.home(),
                                     std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0"};
    // env applies assignments from left to right, so the caller's entries can replace the defaults
    // above. They must precede the program, since env takes the first word without "=" as the
    // command.
    command.insert(command.end(), env.begin(), env.end());
    command.push_back(root.UiProgram());
    command.insert(command.end(), args.begin(), args.end());
    const int r = m_child.Start("env", command, m_stdout, m_stderr);
    if (r != 0)
        ADD_FAILURE() << "cannot start " << root.UiProgram() << ": " << r;
}

} // namespace dvtest
