# The one source of the client's version numbers: the programs take them
# from the generated header of dv_version ("include/driftvale-version.h"),
# the install root's INFO and the package's copy of it from these variables.
set(DV_VERSION_MAJOR 3)
set(DV_VERSION_MINOR 2)
# The number the launcher compares with the user's private copy: a package
# with a higher one replaces that copy at the user's next start.
set(DV_BUILD_NUMBER 3501 CACHE STRING "Build number of the client package")
# The version folder of the file manager's emblem plug-in, the link target
# of the private copy's "icon-overlay/current".
set(DV_EMBLEM_PLUGIN_VERSION 8)
# How the install root was made, as the update service is told.
set(DV_INSTALLER deb CACHE STRING "Installer type written into the install root's INFO")

if(NOT DV_BUILD_NUMBER MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "DV_BUILD_NUMBER must be a positive decimal number, not '${DV_BUILD_NUMBER}'")
endif()

configure_file(${PROJECT_SOURCE_DIR}/include/driftvale-version.h.in
  ${PROJECT_BINARY_DIR}/version/include/driftvale-version.h @ONLY)
add_library(dv_version INTERFACE)
target_include_directories(dv_version INTERFACE ${PROJECT_BINARY_DIR}/version)
