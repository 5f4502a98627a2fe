cmake_minimum_required(VERSION 3.25)
# Writes the text table's enumeration header and its English texts from the
# table file, one "id<TAB>key<TAB>text" row a line ('#' lines are notes).
# Ids must run from 0 without gaps; keys must be unique ignoring case, as
# the catalogues and the settings look entries up by key.
# Run as: cmake -DTABLE=... -DHEADER=... -DSOURCE=... -P GenerateStrTable.cmake
file(READ "${TABLE}" content)
# CMake lists split at ';' and keep brackets together: hide both first.
string(REPLACE ";" "@SEMI@" content "${content}")
string(REPLACE "[" "@OPEN@" content "${content}")
string(REPLACE "]" "@CLOSE@" content "${content}")
string(REPLACE "\n" ";" lines "${content}")

set(expected 0)
set(seen "")
set(enumerators "")
set(texts "")
set(keys "")
foreach(line IN LISTS lines)
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  if(NOT line MATCHES "^([0-9]+)\t([A-Za-z_][A-Za-z0-9_]*)\t(.+)$")
    message(FATAL_ERROR "${TABLE}: malformed row: ${line}")
  endif()
  set(id "${CMAKE_MATCH_1}")
  set(key "${CMAKE_MATCH_2}")
  set(text "${CMAKE_MATCH_3}")
  if(NOT id EQUAL expected)
    message(FATAL_ERROR "${TABLE}: id ${id} where ${expected} was due")
  endif()
  string(TOLOWER "${key}" folded)
  if(folded IN_LIST seen)
    message(FATAL_ERROR "${TABLE}: key ${key} repeats an earlier key ignoring case")
  endif()
  list(APPEND seen "${folded}")
  if(text MATCHES "\\)dvtext\"")
    message(FATAL_ERROR "${TABLE}: text of ${key} ends the raw literal")
  endif()
  string(REPLACE "@SEMI@" ";" text "${text}")
  string(REPLACE "@OPEN@" "[" text "${text}")
  string(REPLACE "@CLOSE@" "]" text "${text}")
  string(APPEND enumerators "    ${key} = ${id},\n")
  string(APPEND texts "    R\"dvtext(${text})dvtext\",\n")
  string(APPEND keys "    \"${key}\",\n")
  math(EXPR expected "${expected} + 1")
endforeach()

set(header "// Generated from ${TABLE}; edit the table, not this file.
#pragma once

namespace StrTable {

inline constexpr int NUM_STRING_IDS = ${expected};

enum StringID : int {
${enumerators}};

}  // namespace StrTable
")
set(source "// Generated from ${TABLE}; edit the table, not this file.
#include \"ui-client/ui-client2/texts/str-table-ids.h\"

namespace StrTable {

extern const char* const kEnglishTexts[NUM_STRING_IDS] = {
${texts}};

extern const char* const kKeys[NUM_STRING_IDS] = {
${keys}};

}  // namespace StrTable
")
# Rewritten only on a change, so that a touched table rebuilds no more than it must.
file(WRITE "${HEADER}.new" "${header}")
file(WRITE "${SOURCE}.new" "${source}")
file(COPY_FILE "${HEADER}.new" "${HEADER}" ONLY_IF_DIFFERENT)
file(COPY_FILE "${SOURCE}.new" "${SOURCE}" ONLY_IF_DIFFERENT)
file(REMOVE "${HEADER}.new" "${SOURCE}.new")
