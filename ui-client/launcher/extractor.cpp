#include "ui-client/launcher/extractor.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <memory>
#include <string>

#include "lib/fs/fs.h"
#include "lib/log/logger.h"
#include "ui-client/launcher/notify-adapter.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

const char kExtractorLog[] = "extractor_debug";
constexpr size_t kBlockSize = 10240;

// What the writer does besides writing: replace a file by removing it
// first (a running program's file is never written in place), refuse ".."
// and any path through a link on disk, keep Mac metadata.
constexpr int kWriteFlags = ARCHIVE_EXTRACT_UNLINK | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                            ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_MAC_METADATA;

struct ReaderFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderFree>;
using Writer = std::unique_ptr<archive, WriterFree>;

const char* ErrorText(archive* a)
{
    const char* text = archive_error_string(a);
    return text != nullptr ? text : "unknown error";
}

// How many folders below the target a relative name reaches after each of
// its components; -1 as soon as it climbs above the target, or for an
// absolute name. start is the depth the name is taken from.
int DepthAfter(const std::string& name, int start)
{
    if (name.empty() || name[0] == '/')
        return -1;
    int depth = start;
    for (size_t pos = 0; pos <= name.size();) {
        size_t end = name.find('/', pos);
        if (end == std::string::npos)
            end = name.size();
        const std::string part = name.substr(pos, end - pos);
        if (part == "..") {
            if (--depth < 0)
                return -1;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        pos = end + 1;
    }
    return depth;
}

// The archive's own names, before the target goes in front: absolute names
// and ".." components are refused outright (a package has no use for them).
bool IsPlainName(const std::string& name)
{
    if (name.empty() || name[0] == '/')
        return false;
    for (size_t pos = 0; pos <= name.size();) {
        size_t end = name.find('/', pos);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(pos, end - pos, "..") == 0)
            return false;
        pos = end + 1;
    }
    return true;
}

// How many folders below the target a plain name stands: 0 for a name that
// resolves to the target itself (".", "./", "a/." counts 1).
int DepthOf(const std::string& name)
{
    return DepthAfter(name, 0);
}

// A symbolic link may point anywhere inside the target, judged from the
// folder the link itself will stand in; one that is absolute or climbs out
// of the target is refused.
bool IsLinkInside(const std::string& name, const std::string& link)
{
    const int folder_depth = DepthOf(name) - 1;
    return folder_depth >= 0 && DepthAfter(link, folder_depth) >= 0;
}

// Why an entry may not be written below the target, or nullptr. An entry
// that names the target itself may only be the folder already there.
const char* RefusalOf(archive_entry* entry)
{
    const std::string name = archive_entry_pathname(entry);
    if (!IsPlainName(name))
        return "empty, absolute or climbing name";
    const bool is_target = DepthOf(name) == 0;
    // A hard link names another entry of the package, whatever the type
    // its header gives.
    if (const char* hardlink = archive_entry_hardlink(entry)) {
        if (is_target)
            return "names the target folder itself";
        return IsPlainName(hardlink) && DepthOf(hardlink) > 0 ? nullptr
                                                              : "hard link to an absolute or climbing name";
    }
    switch (archive_entry_filetype(entry)) {
    case AE_IFDIR:
        break;
    case AE_IFREG:
        if (is_target)
            return "names the target folder itself";
        break;
    case AE_IFLNK: {
        const char* link = archive_entry_symlink(entry);
        if (link == nullptr || !IsLinkInside(name, link))
            return "link leaving the target";
        break;
    }
    default:
        return "device, FIFO or socket";
    }
    return nullptr;
}

Reader OpenReader(const ustring& source)
{
    Reader reader(archive_read_new());
    if (!reader) {
        LOG_ERROR(kExtractorLog, "Allocate archive failed");
        return nullptr;
    }
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_all(reader.get());
    if (archive_read_open_filename(reader.get(), source.c_str(), kBlockSize) != ARCHIVE_OK) {
        LOG_ERROR(kExtractorLog, "archive_read_open_filename failed: '%s' ('%s')", source.c_str(),
                  ErrorText(reader.get()));
        return nullptr;
    }
    return reader;
}

} // namespace

int Extractor::Count()
{
    if (target.empty() || source.empty()) {
        LOG_ERROR(kExtractorLog, "Invalid argument");
        return -1;
    }
    Reader reader = OpenReader(source);
    if (!reader)
        return -1;
    int count = 0;
    archive_entry* entry = nullptr;
    while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
        ++count;
        archive_read_data_skip(reader.get());
    }
    return count;
}

int Extractor::List()
{
    Reader reader = OpenReader(source);
    if (!reader)
        return -1;
    archive_entry* entry = nullptr;
    while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
        const char* name = archive_entry_pathname(entry);
        std::printf("%s\n", name != nullptr ? name : "");
        archive_read_data_skip(reader.get());
    }
    return 0;
}

int Extractor::Extract()
{
    if (source.empty() || target.empty()) {
        LOG_ERROR(kExtractorLog, "Invalid Argument");
        return -1;
    }
    LOG_DEBUG(kExtractorLog, "decompress from '%s' to '%s'", source.c_str(), target.c_str());
    Notify_Adapter::GetInstance()->UpdateDialogText(StrTable::LoadStr(StrTable::desc_dfvl_env_preparing));

    const int total = Count();
    if (total <= 0) {
        LOG_ERROR(kExtractorLog, "Failed to calculate total file numbers, ret: %d", total);
        return -1;
    }
    // The writer refuses any path through a link on disk, the target's own
    // folders included: the target goes in front in its resolved form.
    ustring resolved = target;
    FSGetRealPath(resolved);
    const std::string prefix = std::string(resolved.c_str()) + "/";

    Reader reader(archive_read_new());
    Writer writer(archive_write_disk_new());
    if (!reader || !writer) {
        LOG_ERROR(kExtractorLog, "Allocate extractor failed");
        return -1;
    }
    archive_write_disk_set_options(writer.get(), kWriteFlags);
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_all(reader.get());
    if (archive_read_open_filename(reader.get(), source.c_str(), kBlockSize) != ARCHIVE_OK) {
        LOG_ERROR(kExtractorLog, "Failed to read file '%s' ('%s')", source.c_str(), ErrorText(reader.get()));
        return -1;
    }

    int count = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            return 0;
        if (status != ARCHIVE_OK) {
            LOG_ERROR(kExtractorLog, "archive_read_next_header failed: '%s'", ErrorText(reader.get()));
            return -1;
        }
        const char* name = archive_entry_pathname(entry);
        if (name == nullptr) {
            LOG_ERROR(kExtractorLog, "archive_entry_pathname failed");
            return -1;
        }
        if (const char* refusal = RefusalOf(entry)) {
            LOG_ERROR(kExtractorLog, "refused entry '%s': %s", name, refusal);
            return -1;
        }
        // The target's own folder stays as it is, its mode included.
        if (DepthOf(name) == 0) {
            archive_read_data_skip(reader.get());
            Notify_Adapter::GetInstance()->UpdateProgress(total, ++count);
            continue;
        }
        archive_entry_copy_pathname(entry, (prefix + name).c_str());
        if (const char* hardlink = archive_entry_hardlink(entry))
            archive_entry_copy_hardlink(entry, (prefix + hardlink).c_str());
        if (archive_read_extract2(reader.get(), entry, writer.get()) != ARCHIVE_OK) {
            // A damaged entry is the reader's error, a refused or failed
            // write the writer's.
            archive* failed = archive_error_string(writer.get()) != nullptr ? writer.get() : reader.get();
            LOG_ERROR(kExtractorLog, "archive_read_extract2 failed: '%s'", ErrorText(failed));
            return -1;
        }
        Notify_Adapter::GetInstance()->UpdateProgress(total, ++count);
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
            LOG_ERROR(kExtractorLog, "archive_write_finish_entry failed: '%s'", ErrorText(writer.get()));
            return -1;
        }
    }
}
