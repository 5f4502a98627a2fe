# Read by cpack before it packs: the package's dependencies, by their
# Debian package names, as dpkg-shlibdeps derives them from every ELF file
# of DV_SHLIBDEPS_SCAN (files, or folders searched through). The client
# package's programs count although the .deb holds them only inside its
# archive. The Qt plug-ins copied into lib/plugins are left out: they are
# libqt5gui5's own files, whose private libraries have no dependency
# information, and that package comes with the programs' Qt libraries.
set(elves "")
foreach(item IN LISTS DV_SHLIBDEPS_SCAN)
  if(IS_DIRECTORY ${item})
    file(GLOB_RECURSE files LIST_DIRECTORIES false ${item}/*)
  else()
    set(files ${item})
  endif()
  foreach(file IN LISTS files)
    if(IS_SYMLINK ${file} OR file MATCHES "/lib/plugins/")
      continue()
    endif()
    file(READ ${file} magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      list(APPEND elves -e ${file})
    endif()
  endforeach()
endforeach()
if(NOT elves)
  message(FATAL_ERROR "no program to derive the dependencies from in ${DV_SHLIBDEPS_SCAN}: build first")
endif()

# dpkg-shlibdeps works in a source tree: a control file of one package.
file(MAKE_DIRECTORY ${DV_SHLIBDEPS_WORK}/debian)
file(WRITE ${DV_SHLIBDEPS_WORK}/debian/control
  "Source: driftvale\n\nPackage: driftvale\nArchitecture: any\n")
# Libraries are looked up under /usr first: on a merged /usr the package
# database knows them there, not under /lib.
execute_process(COMMAND dpkg-shlibdeps -O -l/usr/lib/x86_64-linux-gnu ${elves}
  WORKING_DIRECTORY ${DV_SHLIBDEPS_WORK}
  OUTPUT_VARIABLE substvars
  ERROR_VARIABLE complaints
  RESULT_VARIABLE failed)
if(failed OR NOT substvars MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps failed:\n${complaints}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
message(STATUS "Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
