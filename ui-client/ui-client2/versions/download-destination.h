#pragma once

#include <QString>
#include <cstdint>

// Why a version of `size` bytes cannot be written to the chosen file
// `location`, as the text to show; empty when its download may start. Asked
// before the download, so that the user hears at once of a folder that is
// gone, read-only or too full rather than of a failure in the download
// history later, and nothing is made at the chosen name.
QString DownloadDestinationProblem(const QString& location, uint64_t size);
