/*
 * Builds an archive file entry by entry through libarchive. The format name picks a container and,
 * for some, a compression filter before the output is opened; each entry's header then goes out
 * ahead of its bytes. The first step that fails ends the write with false, and whatever had
 * reached the path by then stays there.
 */
#include "tests/support/package-writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <memory>

namespace dvtest {

namespace {

// Lets unique_ptr release the writer on the early returns too.
struct WriterFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// Must run before the archive is opened, as libarchive takes format and filter only on a new
// writer. An unknown name gives false.
bool SetFormat(archive* a, const std::string& format)
{
    if (format == "tar.gz")
        return archive_write_set_format_pax_restricted(a) == ARCHIVE_OK &&
               archive_write_add_filter_gzip(a) == ARCHIVE_OK;
    if (format == "tar")
        return archive_write_set_format_pax_restricted(a) == ARCHIVE_OK;
    if (format == "zip")
        return archive_write_set_format_zip(a) == ARCHIVE_OK;
    if (format == "cpio")
        return archive_write_set_format_cpio(a) == ARCHIVE_OK;
    if (format == "cpio.xz")
        return archive_write_set_format_cpio_newc(a) == ARCHIVE_OK &&
               archive_write_add_filter_xz(a) == ARCHIVE_OK;
    return false;
}

// Hardlink takes the default: it is a regular entry, made a link by the target set on it later.
unsigned TypeOf(PackageEntry::Kind kind)
{
    switch (kind) {
    case PackageEntry::Folder:
        return AE_IFDIR;
    case PackageEntry::Symlink:
        return AE_IFLNK;
    case PackageEntry::CharDevice:
        return AE_IFCHR;
    case PackageEntry::Fifo:
        return AE_IFIFO;
    default:
        return AE_IFREG;
    }
}

} // namespace

bool WritePackage(const std::string& path, const std::string& format,
                  const std::vector<PackageEntry>& entries)
{
    std::unique_ptr<archive, WriterFree> writer(archive_write_new());
    if (!writer || !SetFormat(writer.get(), format) ||
        archive_write_open_filename(writer.get(), path.c_str()) != ARCHIVE_OK)
        return false;
    for (const PackageEntry& e : entries) {
        std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
        archive_entry_copy_pathname(entry.get(), e.name.c_str());
        archive_entry_set_filetype(entry.get(), TypeOf(e.kind));
        archive_entry_set_perm(entry.get(), e.mode);
        archive_entry_set_mtime(entry.get(), 1700000000, 0);
        if (e.kind == PackageEntry::Symlink)
            archive_entry_copy_symlink(entry.get(), e.data.c_str());
        if (e.kind == PackageEntry::Hardlink)
            archive_entry_copy_hardlink(entry.get(), e.data.c_str());
        if (e.kind == PackageEntry::CharDevice)
            archive_entry_set_rdev(entry.get(), makedev(1, 3));
        // For links data holds the target, so they declare size 0 and write no body.
        const bool has_data = e.kind == PackageEntry::File;
        archive_entry_set_size(entry.get(), has_data ? static_cast<la_int64_t>(e.data.size()) : 0);
        // A mere warning (ARCHIVE_WARN) counts as failure too.
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK)
            return false;
        if (has_data && !e.data.empty() &&
            archive_write_data(writer.get(), e.data.data(), e.data.size()) !=
                static_cast<la_ssize_t>(e.data.size()))
            return false;
    }
    // Closing writes the trailer and flushes the filter, so its result decides success; the
    // deleter would drop such an error.
    return archive_write_close(writer.get()) == ARCHIVE_OK;
}

} // namespace dvtest
