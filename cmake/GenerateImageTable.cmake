cmake_minimum_required(VERSION 3.25)
# Writes the style library's image table from the images' table file: one
# "id<TAB>file<TAB>width<TAB>height" row a line after the header line ('#'
# lines are notes). Rows with a number fill the table by that number, and
# numbers without a row stay empty entries; rows with "-" are files read by
# name and have no entry. Numbers and file names must be unique, sizes
# positive.
# Run as: cmake -DTABLE=... -DSOURCE=... -P GenerateImageTable.cmake
file(STRINGS "${TABLE}" lines)

set(header_seen FALSE)
set(files "")
set(count 0)
foreach(line IN LISTS lines)
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  if(NOT header_seen)
    if(NOT line STREQUAL "id\tfile\twidth\theight")
      message(FATAL_ERROR "${TABLE}: the first row must be the header id, file, width, height")
    endif()
    set(header_seen TRUE)
    continue()
  endif()
  if(NOT line MATCHES "^([0-9]+|-)\t([^\t\"\\\\]+)\t([1-9][0-9]*)\t([1-9][0-9]*)$")
    message(FATAL_ERROR "${TABLE}: malformed row: ${line}")
  endif()
  set(id "${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
  set(width "${CMAKE_MATCH_3}")
  set(height "${CMAKE_MATCH_4}")
  if(name IN_LIST files)
    message(FATAL_ERROR "${TABLE}: ${name} has two rows")
  endif()
  list(APPEND files "${name}")
  if(id STREQUAL "-")
    continue()
  endif()
  if(DEFINED entry_${id})
    message(FATAL_ERROR "${TABLE}: number ${id} has two rows")
  endif()
  set(entry_${id} "{\"${name}\", ${width}, ${height}}")
  if(id GREATER_EQUAL count)
    math(EXPR count "${id} + 1")
  endif()
endforeach()

set(entries "")
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(id RANGE ${last})
    if(DEFINED entry_${id})
      string(APPEND entries "    ${entry_${id}}, // ${id}\n")
    else()
      string(APPEND entries "    {nullptr, 0, 0}, // ${id}: no image\n")
    endif()
  endforeach()
endif()

# The declaration names the count the enumeration expects: a table of
# another length does not compile.
set(source "// Generated from ${TABLE}; edit the table, not this file.
#include \"ui-client/ui-client2/style/internal/image-table.h\"

namespace DpiImages {

const Entry kTable[${count}] = {
${entries}};

} // namespace DpiImages
")
file(WRITE "${SOURCE}.new" "${source}")
file(COPY_FILE "${SOURCE}.new" "${SOURCE}" ONLY_IF_DIFFERENT)
file(REMOVE "${SOURCE}.new")
