/*
 * Packs texts, each closed by a zero byte, into blocks of memory. insert consults the interning
 * table before it copies, and both forms of copy get their space from room, which fills only the
 * last block; what an older block has left stays unused. Nothing is freed before the buffer
 * itself, so pointers and handles hold for its lifetime.
 */
#include "client/filelist/string-buffer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr size_t kFirstChunkSize = 512;
constexpr size_t kMaxChunkSize = 64 * 1024;

} // namespace

StringBuffer::String::String() : ptr("") {}

StringBuffer::StringBuffer() : chunk(1)
{
    chunk[0].capacity = kFirstChunkSize;
    chunk[0].data = std::make_unique<char[]>(kFirstChunkSize);
}

int StringBuffer::insert(std::string_view text, String& out)
{
    const auto found = dic.find(text);
    if (found != dic.end()) {
        out = String(found->data());
        return 0;
    }
    if (copy(text, out) < 0)
        return -1;
    // The key views the stored copy, since the caller's text may be gone by the next lookup.
    dic.insert(std::string_view(out.ptr, text.size()));
    return 0;
}

char* StringBuffer::room(size_t need)
{
    if (chunk.back().capacity - chunk.back().offset < need) {
        Chunk fresh;
        fresh.capacity = std::max(need, std::min(2 * chunk.back().capacity, kMaxChunkSize));
        fresh.data.reset(new (std::nothrow) char[fresh.capacity]);
        if (fresh.data == nullptr)
            return nullptr;
        chunk.push_back(std::move(fresh));
    }
    Chunk& last = chunk.back();
    char* const stored = last.data.get() + last.offset;
    last.offset += need;
    return stored;
}

int StringBuffer::copy(std::string_view text, String& out)
{
    char* const stored = room(text.size() + 1);
    if (stored == nullptr)
        return -1;
    std::memcpy(stored, text.data(), text.size());
    stored[text.size()] = '\0';
    out = String(stored);
    return 0;
}

int StringBuffer::copy(std::string_view text, uint32_t& handle)
{
    static_assert(kMaxChunkSize == size_t(kOffsetMask) + 1, "a block's offsets fit a handle");
    const size_t need = text.size() + 1;
    if (need > kMaxChunkSize)
        return -1;
    // Every block with room left is at most 64 KiB: a larger one is made
    // for one long text, exactly its size.
    const size_t index = chunk.back().capacity - chunk.back().offset < need ? chunk.size() : chunk.size() - 1;
    if (index > (UINT32_MAX >> kOffsetBits))
        return -1;
    // Block and offset are predicted with the same test as in room, before the copy moves them;
    // the two must change together.
    const size_t offset = index == chunk.size() ? 0 : chunk.back().offset;
    String out;
    if (copy(text, out) < 0)
        return -1;
    // Block 2 at offset 10 gives 0x2000A.
    handle = static_cast<uint32_t>(index << kOffsetBits | offset);
    return 0;
}
