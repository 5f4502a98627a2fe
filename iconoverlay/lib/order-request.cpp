/*
 * Turns a command word and its argument into a request and delivers it to the desktop client's
 * port. MakeOrderRequest builds the message, ReadUiPort takes the port from the configuration file
 * by way of UiPortFromConf and ParseUiPort, and SendOrderRequest joins the two. Problems along the
 * way come back as values, not exceptions raised here: send or too_long in the request, valid in
 * the port.
 */
#include "iconoverlay/lib/order-request.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "lib/config/config.h"
#include "lib/fs/fs.h"
#include "lib/ipc/loopback-message.h"
#include "lib/util/home-dir.h"
#include "libquilcat/lib/io/unique-fd.h"

namespace IconOverlay {

namespace {

// The configuration reader's longest line, its final line feed included.
constexpr size_t kLongestLine = 8192;
// Far more than any "client.conf" holds.
constexpr off_t kLargestConf = 1 << 20;

ustring RealPath(const std::string& argument)
{
    ustring path(argument);
    // Resolves a copy, so path still holds the argument when the call fails.
    ustring resolved = path;
    return FSGetRealPath(resolved) == 0 ? resolved : path;
}

} // namespace

OrderRequest MakeOrderRequest(const std::string& command, const std::string& argument)
{
    // An unknown command falls through with send false. A path over the limit sets too_long while
    // send is true as well, so a caller has to look at both.
    OrderRequest request;
    if (command == "share_link" || command == "list_version" || command == "do_file_copy") {
        request.message["action"] = command == "do_file_copy" ? "contextmenu_do_file_copy" : command.c_str();
        const ustring path = RealPath(argument);
        request.message["path"] = path;
        request.too_long = path.length() > kLongestRequestString;
        request.send = true;
    } else if (command == "daemon_reload_session") {
        request.message["action"] = "daemon_reload_session";
        request.message["session_id"] = static_cast<PObject::integer_type>(ParseSessionId(argument));
        request.send = true;
    }
    return request;
}

uint64_t ParseSessionId(const std::string& text)
{
    uint64_t id = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            break;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, because unsigned overflow would wrap unnoticed. After
        // 1844674407370955161 a digit 5 still fits, giving exactly UINT64_MAX, while a 6 makes the
        // result 0.
        if (id > (UINT64_MAX - digit) / 10)
            return 0;
        id = id * 10 + digit;
    }
    return id;
}

// Reads an optional sign and the leading digits, and ignores what follows: "80x" gives 80, valid,
// and "-5" gives -5, not valid. A number beyond long long returns the default port, 0 and not
// valid.
UiPort ParseUiPort(const std::string& value)
{
    UiPort port;
    size_t i = 0;
    const bool negative = !value.empty() && value[0] == '-';
    if (!value.empty() && (value[0] == '-' || value[0] == '+'))
        ++i;
    long long number = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        const int digit = value[i] - '0';
        if (number > (LLONG_MAX - digit) / 10)
            return port;
        number = number * 10 + digit;
    }
    port.configured = negative ? -number : number;
    port.valid = port.configured >= 1 && port.configured <= 65535;
    return port;
}

UiPort UiPortFromConf(const std::string& text)
{
    Config conf;
    for (size_t begin = 0; begin < text.size();) {
        const size_t feed = text.find('\n', begin);
        // The line keeps its feed, and a last line without one ends with the text, so begin moves
        // forward each round.
        const size_t end = feed == std::string::npos ? text.size() : feed + 1;
        const std::string line = text.substr(begin, end - begin);
        ustring key;
        ustring value;
        // A longer line is one the reader would split; the file is not one
        // the desktop client wrote.
        if (line.size() >= kLongestLine || line.find('\0') != std::string::npos)
            return {};
        // parse gets a C string, which ends at the first NUL; a line holding one was turned away
        // above, as its tail would go unseen.
        const Config::ParseResult parsed = Config::parse(line.c_str(), key, value);
        if (parsed == Config::INVALID)
            return {};
        if (parsed == Config::OK)
            conf[key] = value;
        begin = end;
    }
    const ustring value = conf["ui_port"];
    return ParseUiPort(std::string(value.c_str(), value.length()));
}

UiPort ReadUiPort(const std::string& path)
{
    // Not blocking on a FIFO or a device put in the file's place.
    DriftvaleApplication::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    // The checks use the open descriptor, not the path, so they describe the very file that is
    // read below.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kLargestConf)
        return {};
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    // The file may shrink after fstat; the loop then ends early, and the resize drops the bytes
    // never filled.
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    return UiPortFromConf(text);
}

std::string getClientConfPath()
{
    ustring home;
    if (GetCurrentUserHomePath(home) != 0)
        return {};
    return std::string(home.c_str(), home.length()) + "/.Driftvale/data/config/client.conf";
}

int SendOrderRequest(const UiPort& port, const PObject& message)
{
    // Turns away a port outside 1 to 65535 before any connection is tried.
    if (!port.valid)
        return -1;
    return SendLoopbackMessage(port.configured, message) == LoopbackSend::Sent ? 0 : -1;
}

} // namespace IconOverlay
