# Packs the staged private copy into the client package, an archive the
# launcher unpacks into ~/.Driftvale/Driftvale.app: "INFO" first, then every
# file the components installed, with names relative to the copy's folder.
# Files the component no longer installs leave the stage first, and the
# archive is written again only when its list or one of its files changed,
# so a build that changed nothing packs nothing.
#   cmake -DBUILD=<build folder> -DPREFIX=<stage> -DOUTPUT=<driftvale.qpk>
#         "-DCOMPONENTS=app;images" -P make-package.cmake
cmake_minimum_required(VERSION 3.25)
set(STAGE ${PREFIX}/Driftvale.app)
# The stage is the components, installed into the build folder: an outer
# DESTDIR (cpack's) is no place of ours.
unset(ENV{DESTDIR})
set(installed "")
foreach(component IN LISTS COMPONENTS)
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --component ${component} --prefix ${PREFIX}
    OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "installing the ${component} component into ${PREFIX} failed:\n${said}")
  endif()
  # The files this run installed, from its own report: the build folder's
  # manifest is shared with any other install of the component (a test's).
  string(REGEX MATCHALL "-- (Installing|Up-to-date): [^\n]+" lines "${said}")
  list(APPEND installed ${lines})
endforeach()
set(names "")
foreach(line IN LISTS installed)
  string(REGEX REPLACE "^-- [^:]+: " "" path "${line}")
  # A folder of an installed tree is reported too; its files come one by one.
  if(IS_DIRECTORY ${path} AND NOT IS_SYMLINK ${path})
    continue()
  endif()
  file(RELATIVE_PATH name ${STAGE} ${path})
  if(name MATCHES "^\\.\\./")
    message(FATAL_ERROR "the app component installed ${path} outside ${STAGE}")
  endif()
  list(APPEND names ${name})
endforeach()
list(REMOVE_ITEM names INFO)
list(SORT names)
list(PREPEND names INFO)
if(NOT EXISTS ${STAGE}/INFO OR NOT EXISTS ${STAGE}/bin/driftvale-ui OR NOT EXISTS ${STAGE}/package/start-stop)
  message(FATAL_ERROR "the stage ${STAGE} lacks INFO, bin/driftvale-ui or package/start-stop")
endif()

file(GLOB_RECURSE staged RELATIVE ${STAGE} LIST_DIRECTORIES false ${STAGE}/*)
foreach(name IN LISTS staged)
  if(NOT name IN_LIST names)
    file(REMOVE ${STAGE}/${name})
  endif()
endforeach()

list(JOIN names "\n" listing)
set(list_file ${OUTPUT}.files)
set(fresh FALSE)
if(NOT EXISTS ${OUTPUT} OR NOT EXISTS ${list_file})
  set(fresh TRUE)
else()
  file(READ ${list_file} previous)
  if(NOT previous STREQUAL "${listing}\n")
    set(fresh TRUE)
  endif()
  foreach(name IN LISTS names)
    if(NOT fresh AND ${STAGE}/${name} IS_NEWER_THAN ${OUTPUT})
      set(fresh TRUE)
    endif()
  endforeach()
endif()
if(NOT fresh)
  return()
endif()

file(WRITE ${list_file}.tmp "${listing}\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${OUTPUT}.tmp --zstd --files-from=${list_file}.tmp
  WORKING_DIRECTORY ${STAGE}
  RESULT_VARIABLE failed)
if(failed)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "packing ${STAGE} into ${OUTPUT} failed")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
file(RENAME ${list_file}.tmp ${list_file})
list(LENGTH names count)
message(STATUS "Client package ${OUTPUT}: ${count} files")
