/*
 * Shares one temporary file among copies through a common counter. create or reserve sets it to 1,
 * each copy adds one and each release takes one off, until the last owner removes the file.
 */
#include "lib/fs/temp-file.h"

#include "lib/fs/fs-internal.h"
#include "lib/fs/fs.h"
#include "lib/log/logger.h"

ustring TempFile::default_prefix("/tmp");

int TempFile::initialize(const ustring& prefix)
{
    default_prefix = prefix;
    return 0;
}

TempFile::TempFile(const ustring& prefix)
    : tmp_prefix(prefix.empty() ? default_prefix : prefix), ref(std::make_shared<int>(0))
{
}

TempFile::TempFile(const TempFile& other) : ref(std::make_shared<int>(0))
{
    share(other);
}

TempFile& TempFile::operator=(const TempFile& other)
{
    // Covers self-assignment and two owners of one file. Releasing first could delete the very
    // file that is about to be shared.
    if (ref == other.ref) {
        tmp_prefix = other.tmp_prefix;
        permanent = other.permanent;
        return *this;
    }
    release(false);
    share(other);
    return *this;
}

TempFile::~TempFile()
{
    release(true);
}

void TempFile::release(bool keep_permanent)
{
    if (*ref >= 2)
        --*ref;
    else if (*ref == 1 && !(keep_permanent && permanent))
        remove();
}

void TempFile::share(const TempFile& other)
{
    tmp_prefix = other.tmp_prefix;
    path = other.path;
    permanent = other.permanent;
    // Without a file the counter is not shared; otherwise a create() on one object would make the
    // other seem to hold a file too.
    if (*other.ref > 0) {
        ref = other.ref;
        ++*ref;
    } else {
        ref = std::make_shared<int>(0);
    }
}

int TempFile::create()
{
    return take(FSMktemp, "create", "creating");
}

int TempFile::reserve()
{
    return take(FSCreateTempPath, "reserve", "reserving");
}

int TempFile::take(int (*make)(const ustring& prefix, ustring& path), const char* verb, const char* doing)
{
    // Refuses while a file is held, because overwriting path would lose track of it.
    if (*ref != 0)
        return -1;
    if (make(tmp_prefix, path) < 0) {
        LOG_ERROR(kComp, "failed to %s TempFile in '%s'", verb, tmp_prefix.c_str());
        path.clear();
        return -1;
    }
    *ref = 1;
    LOG_DEBUG(kComp, "%s TempFile '%s'", doing, path.c_str());
    return 0;
}

void TempFile::remove()
{
    LOG_DEBUG(kComp, "removing TempFile '%s'", path.c_str());
    FSRemove(path);
    *ref = 0;
    path.clear();
}
