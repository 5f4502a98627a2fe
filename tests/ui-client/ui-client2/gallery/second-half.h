#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QWidget>

using GalleryPieces = std::map<std::string, std::function<std::unique_ptr<QWidget>()>>;

// The kit's buttons, boxes, paging bar, date selector, folder chooser and
// tab panel, one entry each.
void AddSecondHalf(GalleryPieces& pieces);
