#pragma once

#include <string_view>

#include "client/filelist/file-list.h"

// One side of a rescan's diff, an entry at a time: every entry below the
// listed folder in descending byte order of their paths ("/" and the names
// from the listed folder down), so that a folder follows its contents. The
// listed folder itself is not among them. A side read as it is compared
// never holds the whole tree.
class EntryStream {
public:
    virtual ~EntryStream() = default;
    // The entry at hand; nullptr once the stream has ended.
    virtual const FileList::Entry* Current() const = 0;
    virtual void Next() = 0;
    // Ends the stream early and lets go of what it holds.
    virtual void Close() {}
    // Whether the stream ended on a failure rather than at its end.
    virtual bool Failed() const { return false; }
    // Whether the stream cannot tell that path is gone: it lies below a
    // folder whose listing was missing or partial. Asked of a path the
    // stream has passed, so what it found on the way down is known.
    virtual bool Unlisted(std::string_view /*path*/) const { return false; }
};

// A file list's reverse walk as a stream, ending before the list's root.
class FileListStream : public EntryStream {
public:
    explicit FileListStream(const FileList& list) : m_it(list.rbegin()), m_end(list.rend()) {}

    const FileList::Entry* Current() const override
    {
        return m_it != m_end && !m_it->path.empty() ? &*m_it : nullptr;
    }
    void Next() override
    {
        if (m_it != m_end)
            ++m_it;
    }
    void Close() override { m_it = m_end; }

private:
    FileList::reverse_iterator m_it;
    FileList::reverse_iterator m_end;
};
