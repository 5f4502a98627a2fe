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
    dic.insert(std::string_view(out.ptr, text.size()));
    return 0;
}

int StringBuffer::copy(std::string_view text, String& out)
{
    const size_t need = text.size() + 1;
    if (chunk.back().capacity - chunk.back().offset < need) {
        Chunk fresh;
        fresh.capacity = std::max(need, std::min(2 * chunk.back().capacity, kMaxChunkSize));
        fresh.data.reset(new (std::nothrow) char[fresh.capacity]);
        if (fresh.data == nullptr)
            return -1;
        chunk.push_back(std::move(fresh));
    }
    Chunk& room = chunk.back();
    char* stored = room.data.get() + room.offset;
    std::memcpy(stored, text.data(), text.size());
    stored[text.size()] = '\0';
    room.offset += need;
    out = String(stored);
    return 0;
}
