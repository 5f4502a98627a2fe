#pragma once

// The daemon's own folder at the top of every sync root: partial and
// received files, and the local recycle bin inside it. The name is fixed:
// the "work_dir_name" setting only defaults to it and moves nothing.
inline constexpr char kWorkingDirectoryName[] = ".QuillmarWorkingDirectory";
