#include "client/filelist/string-buffer.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kFirstChunkSize = 512;

} // namespace

StringBuffer::String::String() : ptr("") {}

StringBuffer::StringBuffer() : used(1)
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
    const size_t need = text.size() + 1;
    Chunk* room = nullptr;
    for (int i = 0; i < used && room == nullptr; ++i) {
        if (chunk[i].capacity - chunk[i].offset >= need)
            room = &chunk[i];
    }
    if (room == nullptr) {
        if (used == kChunkCount)
            return -1;
        Chunk& fresh = chunk[used];
        fresh.capacity = 2 * std::max(need, chunk[used - 1].capacity);
        fresh.data = std::make_unique<char[]>(fresh.capacity);
        ++used;
        room = &fresh;
    }
    char* stored = room->data.get() + room->offset;
    std::memcpy(stored, text.data(), text.size());
    stored[text.size()] = '\0';
    room->offset += need;
    out = String(stored);
    dic.insert(std::string_view(stored, text.size()));
    return 0;
}
