#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_set>

// Interns the names of the file lists of one rescan: each distinct text is
// stored once, in blocks that never move, so a node keeps only a pointer to
// its name and a name that recurs in many folders, or in both lists of a
// rescan, costs one copy. One buffer belongs to one thread.
class StringBuffer {
public:
    // A pointer to interned text, compared by that text (bytes, as strcmp).
    // The comparisons walk the two texts once, without measuring them
    // first: a rescan's lists make millions of them.
    struct String {
        String();
        explicit String(const char* text) : ptr(text) {}
        std::string_view view() const { return std::string_view(ptr); }
        bool operator<(const String& o) const { return std::strcmp(ptr, o.ptr) < 0; }
        bool operator==(const String& o) const { return std::strcmp(ptr, o.ptr) == 0; }
        bool operator!=(const String& o) const { return !(*this == o); }

        const char* ptr;
    };

    struct Chunk {
        size_t capacity = 0;
        size_t offset = 0;
        std::unique_ptr<char[]> data;
    };

    static constexpr int kChunkCount = 32;

    StringBuffer();
    StringBuffer(const StringBuffer&) = delete;
    StringBuffer& operator=(const StringBuffer&) = delete;

    // 0 with out referring to the stored copy of text; -1 when every block
    // is in use and none has room for it.
    int insert(std::string_view text, String& out);

private:
    // Views of the stored copies, found by hash: one look per name instead
    // of a descent comparing it with a dozen others.
    std::unordered_set<std::string_view> dic;
    std::array<Chunk, kChunkCount> chunk;
    int used;
};
