#pragma once

// The numbered images: file name in the images folder and base size, by
// number. Generated from ui-client/ui-client2/images/image-table.tsv.
namespace DpiImages {

struct Entry {
    const char* file; // null: the number has no image
    int width;
    int height;
};

inline constexpr int kCount = 131;

extern const Entry kTable[kCount];

} // namespace DpiImages
