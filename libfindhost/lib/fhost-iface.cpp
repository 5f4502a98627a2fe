// The table of the machine's network interfaces that queries go out on, with
// what the system's network configuration says of each.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "libfindhost/lib/fhost-internal.h"
#include "libfindhost/lib/fhost-search.h"

namespace {

// Stands for "no address found yet". FHOSTIfaceInitAt starts the table-wide DNS address with it,
// ReadNetworkManager replaces it only while it is still there, and a caller gets it back when no
// file named a server.
constexpr uint32_t kNoAddress = 0xFFFFFFFFu;
// Counts the terminating zero, so the longest value ReadKeyValue hands over has 127 characters.
constexpr size_t kValueSize = 128;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Closes what it holds on every way out.
struct File {
    explicit File(FILE* f) : file(f) {}
    ~File()
    {
        if (file != nullptr)
            fclose(file);
    }
    // A copy would close the same FILE twice.
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    FILE* file;
};

// Owns the buffer that getline allocates and grows, but not the file, which a File beside it
// closes. One buffer serves every line, so a pointer from Next() holds only until the next call;
// callers may write into it.
struct Lines {
    explicit Lines(FILE* f) : file(f) {}
    ~Lines() { free(line); }
    Lines(const Lines&) = delete;
    Lines& operator=(const Lines&) = delete;
    // The next line without its end, or nullptr at the end of the file.
    char* Next()
    {
        const ssize_t length = getline(&line, &size, file);
        if (length < 0)
            return nullptr;
        // The last line of a file may come without a newline and is then returned whole.
        if (length > 0 && line[length - 1] == '\n')
            line[length - 1] = '\0';
        return line;
    }
    FILE* file;
    char* line = nullptr;
    size_t size = 0;
};

// The value of the first line with `key` before `separator` (a blank
// separator takes tabs too): leading blanks and separators skipped,
// trailing blanks and one pair of surrounding double quotes removed.
// Empty lines and lines starting with '#' are skipped. False when the file
// cannot be opened, no line has the key, or the value does not fit.
bool ReadKeyValue(const FHOSTLOG* pLog, const std::string& path, const char* key, char separator,
                  char (&value)[kValueSize])
{
    const File file(fopen(path.c_str(), "re"));
    if (file.file == nullptr) {
        FHOST_ERR(pLog, "%s:%d failed to open file %s error:(%d)", path.c_str(), errno);
        return false;
    }
    const auto is_separator = [separator](char c) {
        return c == separator || (separator == ' ' && IsBlank(c));
    };
    Lines lines(file.file);
    for (char* line; (line = lines.Next()) != nullptr;) {
        while (IsBlank(*line))
            ++line;
        if (*line == '\0' || *line == '#')
            continue;
        char* end_of_key = line;
        while (*end_of_key != '\0' && !is_separator(*end_of_key))
            ++end_of_key;
        // A line without the separator, such as a section heading in brackets, has no key to
        // compare.
        if (*end_of_key == '\0')
            continue;
        // With a separator such as '=', the scan above runs over blanks between key and separator;
        // stepping back keeps them out of the key.
        char* start = end_of_key;
        while (start > line && IsBlank(start[-1]))
            --start;
        // Both length and text must agree, so a longer key that merely begins with `key` does not
        // match.
        if (static_cast<size_t>(start - line) != strlen(key) || strncmp(line, key, start - line) != 0)
            continue;
        char* text = end_of_key;
        while (*text != '\0' && (IsBlank(*text) || is_separator(*text)))
            ++text;
        size_t length = strlen(text);
        while (length > 0 && IsBlank(text[length - 1]))
            --length;
        // The length test keeps a lone quote from counting as both the opening and the closing
        // one.
        if (length >= 2 && text[0] == '"' && text[length - 1] == '"') {
            ++text;
            length -= 2;
        }
        // `length` leaves out the terminating zero: 127 fits, 128 does not. The search ends here
        // rather than going on to a later line with the same key.
        if (length >= kValueSize) {
            FHOST_ERR(pLog, "%s:%d buffer len %d, requires %d", static_cast<int>(kValueSize),
                      static_cast<int>(length + 1));
            return false;
        }
        std::memcpy(value, text, length);
        value[length] = '\0';
        return true;
    }
    return false;
}

// Takes dotted IPv4 text only and keeps the result in network byte order, as the addresses read
// through ioctl are. `address` is written only on success, so a caller's earlier value outlives a
// bad text.
bool ParseAddress(const char* text, uint32_t& address)
{
    struct in_addr parsed {};
    if (inet_pton(AF_INET, text, &parsed) != 1)
        return false;
    address = parsed.s_addr;
    return true;
}

// Six hexadecimal numbers of up to two digits, separated by colons, and nothing after them. `mac`
// is untouched on failure.
bool ParseMac(const char* text, unsigned char (&mac)[6])
{
    unsigned bytes[6];
    int used = 0;
    // %n is not counted in sscanf's result, so six means all numbers were read and `used` is set.
    // Only then is text[used] looked at, which refuses a text that goes on after the sixth number.
    if (sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x%n", &bytes[0], &bytes[1], &bytes[2], &bytes[3], &bytes[4],
               &bytes[5], &used) != 6 ||
        text[used] != '\0')
        return false;
    for (int i = 0; i < 6; ++i)
        mac[i] = static_cast<unsigned char>(bytes[i]);
    return true;
}

// The `index`th item (from 0) of a list separated by ';', cut in place.
const char* Item(char* list, int index)
{
    char* item = list;
    for (; index > 0 && item != nullptr; --index) {
        item = strchr(item, ';');
        if (item != nullptr)
            ++item;
    }
    if (item != nullptr) {
        char* end = strchr(item, ';');
        if (end != nullptr)
            *end = '\0';
    }
    return item;
}

// Lists the interfaces that are up and neither the loopback, a
// point-to-point link nor a bonding slave; -1 when the list cannot be read.
int ListInterfaces(const FHOSTLOG* pLog, int sock, FHOSTNETIF* rgNetIf, int numNetIf)
{
    const File file(fopen("/proc/net/dev", "re"));
    if (file.file == nullptr) {
        FHOST_ERR(pLog, "%s:%d failed to open file %s error:(%d)", "/proc/net/dev", errno);
        return -1;
    }
    Lines lines(file.file);
    // The first two lines of /proc/net/dev are column headings.
    if (lines.Next() == nullptr || lines.Next() == nullptr)
        return -1;
    int listed = 0;
    // `listed` is tested first, so a full table ends the loop before another line is read; further
    // interfaces are left out.
    for (char* line; listed < numNetIf && (line = lines.Next()) != nullptr;) {
        while (IsBlank(*line))
            ++line;
        // Each line reads "name: counters". The name must be shorter than IFNAMSIZ to leave room
        // for the terminating zero in ifr_name.
        char* colon = strchr(line, ':');
        if (colon == nullptr || colon == line || static_cast<size_t>(colon - line) >= IFNAMSIZ)
            continue;
        *colon = '\0';
        struct ifreq request {};
        // The terminating zero is not copied; it comes from the zeroed request here and from the
        // zeroed table below.
        std::memcpy(request.ifr_name, line, static_cast<size_t>(colon - line));
        // An interface may vanish between the reading of the list and this call; it is then passed
        // over without failing the whole listing.
        if (ioctl(sock, SIOCGIFFLAGS, &request) != 0)
            continue;
        const short flags = request.ifr_flags;
        if ((flags & IFF_UP) == 0 || (flags & (IFF_LOOPBACK | IFF_POINTOPOINT | IFF_SLAVE)) != 0)
            continue;
        FHOSTNETIF& entry = rgNetIf[listed++];
        std::memcpy(entry.szName, line, static_cast<size_t>(colon - line));
        entry.blActive = 1;
    }
    return listed;
}

// The three members share one union inside ifreq; `what` picks the one named for the request.
// Copying into a sockaddr_in avoids reading the sockaddr through a pointer of another type. The
// result stays in network byte order.
uint32_t AddressOf(const struct ifreq& request, int what)
{
    const struct sockaddr* address = what == SIOCGIFBRDADDR   ? &request.ifr_broadaddr
                                     : what == SIOCGIFNETMASK ? &request.ifr_netmask
                                                              : &request.ifr_addr;
    struct sockaddr_in in {};
    std::memcpy(&in, address, sizeof in);
    return in.sin_addr.s_addr;
}

// The hardware address, the IPv4 address, the broadcast address and the
// netmask; an interface lacking one of them takes no queries.
void ReadAddresses(const FHOSTLOG* pLog, int sock, FHOSTNETIF& entry)
{
    // One request serves all four calls: the kernel's answer goes into the union behind ifr_name,
    // so the name is still there for the next call.
    struct ifreq request {};
    std::memcpy(request.ifr_name, entry.szName, IFNAMSIZ - 1);
    if (ioctl(sock, SIOCGIFHWADDR, &request) == 0) {
        std::memcpy(entry.rgbMac, request.ifr_hwaddr.sa_data, sizeof entry.rgbMac);
    } else {
        FHOST_ERR(pLog, "%s:%d ioctl SIOCGIFHWADDR %s error:(%d)", entry.szName, errno);
        // The entry stays in the table and keeps its place in the count; only blActive tells that
        // it is out of use. The remaining addresses are still read.
        entry.blActive = 0;
    }
    // Pairs each request with its name for the log and the member it fills, so that one loop
    // handles all three alike.
    const struct {
        int what;
        const char* name;
        uint32_t* to;
    } addresses[] = {
        {SIOCGIFADDR, "SIOCGIFADDR", &entry.ulIP},
        {SIOCGIFBRDADDR, "SIOCGIFBRDADDR", &entry.ulBroadCast},
        {SIOCGIFNETMASK, "SIOCGIFNETMASK", &entry.ulMask},
    };
    for (const auto& address : addresses) {
        if (ioctl(sock, address.what, &request) == 0) {
            *address.to = AddressOf(request, address.what);
        } else {
            FHOST_ERR(pLog, "%s:%d ioctl %s %s error:(%d)", address.name, entry.szName, errno);
            entry.blActive = 0;
        }
    }
}

// The first entry with the address wins when several share it. Works only after ReadAddresses has
// filled rgbMac.
FHOSTNETIF* FindByMac(FHOSTNETIF* rgNetIf, int listed, const unsigned char (&mac)[6])
{
    for (int i = 0; i < listed; ++i) {
        if (std::memcmp(rgNetIf[i].rgbMac, mac, sizeof mac) == 0)
            return &rgNetIf[i];
    }
    return nullptr;
}

FHOSTNETIF* FindByName(FHOSTNETIF* rgNetIf, int listed, const char* name)
{
    for (int i = 0; i < listed; ++i) {
        if (strcmp(rgNetIf[i].szName, name) == 0)
            return &rgNetIf[i];
    }
    return nullptr;
}

// The connection files name their interface by its hardware address.
void ReadNetworkManager(const FHOSTLOG* pLog, const std::string& root, FHOSTNETIF* rgNetIf, int listed,
                        uint32_t& dns)
{
    const std::string folder = root + "/etc/NetworkManager/system-connections";
    DIR* dir = opendir(folder.c_str());
    // A machine without this folder is an ordinary case, so nothing is logged.
    if (dir == nullptr)
        return;
    for (const struct dirent* name; (name = readdir(dir)) != nullptr;) {
        // fstatat looks the name up relative to the open folder. The regular-file test also drops
        // the "." and ".." entries.
        struct stat st {};
        // Regular files only: a link is never followed.
        if (fstatat(dirfd(dir), name->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        const std::string path = folder + "/" + name->d_name;
        char value[kValueSize];
        unsigned char mac[6];
        if (!ReadKeyValue(pLog, path, "mac-address", '=', value) || !ParseMac(value, mac))
            continue;
        FHOSTNETIF* entry = FindByMac(rgNetIf, listed, mac);
        if (entry == nullptr)
            continue;
        if (ReadKeyValue(pLog, path, "method", '=', value) && strcasecmp(value, "manual") == 0)
            entry->blManual = 1;
        uint32_t address;
        // Item cuts the list at its first ';', so of "a;b;" only "a" is parsed and kept.
        if (ReadKeyValue(pLog, path, "dns", '=', value)) {
            const char* first = Item(value, 0);
            if (first != nullptr && ParseAddress(first, address)) {
                entry->ulDNS = address;
                // The interface gets its own DNS address in any case; the table-wide one is taken
                // from the first file that offers any, and only if resolv.conf had none.
                if (dns == kNoAddress)
                    dns = address;
            }
        }
        if (ReadKeyValue(pLog, path, "addresses1", '=', value)) {
            // The value is a list of address, prefix and gateway, so the gateway is item 2 counted
            // from 0. A shorter list leaves ulGateway as it was.
            const char* gateway = Item(value, 2);
            if (gateway != nullptr && ParseAddress(gateway, address))
                entry->ulGateway = address;
        }
    }
    closedir(dir);
}

// Tries a real open instead of access(), which would answer for the real user ID rather than the
// effective one. Nothing is logged, unlike a failed ReadKeyValue.
bool Readable(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

void ReadNetworkScripts(const FHOSTLOG* pLog, const std::string& folder, FHOSTNETIF* rgNetIf, int listed)
{
    for (int i = 0; i < listed; ++i) {
        FHOSTNETIF& entry = rgNetIf[i];
        std::string path = folder + "ifcfg-" + entry.szName;
        if (!Readable(path)) {
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, "-%2x:%2x:%2x:%2x:%2x:%2x", entry.rgbMac[0], entry.rgbMac[1],
                          entry.rgbMac[2], entry.rgbMac[3], entry.rgbMac[4], entry.rgbMac[5]);
            path += suffix;
        }
        char value[kValueSize];
        if (ReadKeyValue(pLog, path, "BOOTPROTO", '=', value) &&
            (strcasecmp(value, "none") == 0 || strcasecmp(value, "static") == 0))
            entry.blManual = 1;
        uint32_t gateway;
        // blManual may also have been set by ReadNetworkManager before, so the gateway is read for
        // such an interface whatever BOOTPROTO says. A gateway found here replaces the earlier
        // one.
        if (entry.blManual == 1 && ReadKeyValue(pLog, path, "GATEWAY", '=', value) &&
            ParseAddress(value, gateway))
            entry.ulGateway = gateway;
    }
}

// "iface NAME FAMILY METHOD" selects an interface; a "gateway" line after it
// gives that interface's gateway.
void ReadInterfaces(const FHOSTLOG* pLog, const std::string& path, FHOSTNETIF* rgNetIf, int listed)
{
    const File file(fopen(path.c_str(), "re"));
    if (file.file == nullptr) {
        FHOST_ERR(pLog, "%s:%d failed to open file %s error:(%d)", path.c_str(), errno);
        return;
    }
    Lines lines(file.file);
    // Carries the interface from its "iface" line to the lines below it. It is nullptr before the
    // first such line and after one naming an interface outside the table, so that gateway lines
    // there are ignored.
    FHOSTNETIF* selected = nullptr;
    for (char* line; (line = lines.Next()) != nullptr;) {
        char* save = nullptr;
        // strtok_r skips leading blanks and cuts the line in place; an empty or blank line gives
        // no word at all.
        const char* word = strtok_r(line, " \t", &save);
        if (word == nullptr || word[0] == '#')
            continue;
        if (strcmp(word, "iface") == 0) {
            const char* name = strtok_r(nullptr, " \t", &save);
            const char* family = strtok_r(nullptr, " \t", &save);
            const char* method = strtok_r(nullptr, " \t", &save);
            selected = name != nullptr ? FindByName(rgNetIf, listed, name) : nullptr;
            // "iface eth0 inet static" sets blManual for eth0. A line that breaks off before the
            // method still selects the interface but leaves blManual alone.
            if (selected != nullptr && family != nullptr && method != nullptr &&
                strcasecmp(method, "static") == 0)
                selected->blManual = 1;
        } else if (strcmp(word, "gateway") == 0 && selected != nullptr) {
            const char* address = strtok_r(nullptr, " \t", &save);
            uint32_t gateway;
            if (address != nullptr && ParseAddress(address, gateway))
                selected->ulGateway = gateway;
        }
    }
}

// Uses stat, so a link to a folder counts as one.
bool IsFolder(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// Returns the number of entries filled, or -1, in which case *pulDNS is not written. szConfigRoot
// is put before the configuration files only; the interfaces themselves are always those of the
// running machine. Null means the root folder.
int FHOSTIfaceInitAt(const FHOSTLOG* pLog, const char* szConfigRoot, FHOSTNETIF* rgNetIf, int numNetIf,
                     uint32_t* pulDNS)
{
    FHOST_CHECK_ARG(pLog, rgNetIf != nullptr && numNetIf >= 1 && numNetIf <= FHOST_IFACE_MAX, -1);
    std::string root = szConfigRoot != nullptr ? szConfigRoot : "";
    // The paths below begin with a slash: "/" becomes an empty root and "/mnt/" becomes "/mnt".
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    std::memset(rgNetIf, 0, sizeof *rgNetIf * static_cast<size_t>(numNetIf));

    // Kept for this table alone: concurrent searches never share it.
    uint32_t dns = kNoAddress;
    char value[kValueSize];
    uint32_t address;
    // The blank separator accepts tabs after "nameserver" as well. Only the first such line is
    // used, and a missing or unusable one leaves `dns` at kNoAddress.
    if (ReadKeyValue(pLog, root + "/etc/resolv.conf", "nameserver", ' ', value) &&
        ParseAddress(value, address))
        dns = address;

    // The socket sends nothing; the interface ioctls just need one to be called on.
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        FHOST_ERR(pLog, "%s:%d create socket error.\n");
        return -1;
    }
    const int listed = ListInterfaces(pLog, sock, rgNetIf, numNetIf);
    // With `listed` at -1 the loop does not run, and the socket is closed before the error is
    // returned. The addresses must be read before the configuration, since ReadNetworkManager
    // finds entries by their hardware address.
    for (int i = 0; i < listed; ++i)
        ReadAddresses(pLog, sock, rgNetIf[i]);
    close(sock);
    if (listed < 0)
        return -1;

    ReadNetworkManager(pLog, root, rgNetIf, listed, dns);
    const std::string scripts = root + "/etc/sysconfig/network-scripts/";
    // Systems keep their interface settings in one of two layouts; the scripts folder decides
    // which is read. Either comes after NetworkManager, so its gateway prevails.
    if (IsFolder(scripts))
        ReadNetworkScripts(pLog, scripts, rgNetIf, listed);
    else
        ReadInterfaces(pLog, root + "/etc/network/interfaces", rgNetIf, listed);
    if (pulDNS != nullptr)
        *pulDNS = dns;
    return listed;
}

// Uses the machine's own configuration and drops the table-wide DNS address; the one kept in each
// entry is still filled in.
int FHOSTIfaceInit(const FHOSTLOG* pLog, FHOSTNETIF* rgNetIf, int numNetIf)
{
    return FHOSTIfaceInitAt(pLog, "/", rgNetIf, numNetIf, nullptr);
}
