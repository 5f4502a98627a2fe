#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

// The text arena of the file lists of one rescan: texts are stored in
// blocks that never move, so an entry keeps only a pointer to its text.
// Names are copied as they come; the few texts that recur everywhere (ACL
// hashes) are interned, each distinct one stored once. One buffer belongs
// to one thread.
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

    StringBuffer();
    StringBuffer(const StringBuffer&) = delete;
    StringBuffer& operator=(const StringBuffer&) = delete;

    // 0 with out referring to the stored copy of text; -1 when no memory
    // is left for it.
    int insert(std::string_view text, String& out);
    // As insert, without looking for an equal text stored before: a name
    // costs its bytes and no entry of the interning table.
    int copy(std::string_view text, String& out);
    // As copy, the stored copy named by a 32-bit handle for text(): 0, or -1
    // when no memory is left or the text is longer than kMaxHandleText.
    int copy(std::string_view text, uint32_t& handle);
    const char* text(uint32_t handle) const
    {
        return chunk[handle >> kOffsetBits].data.get() + (handle & kOffsetMask);
    }

    static constexpr size_t kMaxHandleText = 64 * 1024 - 1;

private:
    // A handle is a block's index above the text's offset in the block,
    // which for that reason is never larger than 64 KiB.
    static constexpr unsigned kOffsetBits = 16;
    static constexpr uint32_t kOffsetMask = (1u << kOffsetBits) - 1;

    // Room for need bytes at the end of the last block, a new block when
    // there is none: the new room, or nullptr when no memory is left.
    char* room(size_t need);

    // Views of the stored copies, found by hash: one look per name instead
    // of a descent comparing it with a dozen others.
    std::unordered_set<std::string_view> dic;
    // Texts go into the last block; blocks grow to 64 KiB and no
    // further, so that the last one holds little unused room.
    std::vector<Chunk> chunk;
};
