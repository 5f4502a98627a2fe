# Finds UDT 4, which ships neither a pkg-config file nor a CMake package:
# the header <udt/udt.h> and the library libudt.
#
#   UDT_FOUND, UDT_INCLUDE_DIR, UDT_LIBRARY and the imported target UDT::UDT.

find_path(UDT_INCLUDE_DIR NAMES udt/udt.h)
find_library(UDT_LIBRARY NAMES udt)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(UDT REQUIRED_VARS UDT_LIBRARY UDT_INCLUDE_DIR)

if(UDT_FOUND AND NOT TARGET UDT::UDT)
  add_library(UDT::UDT UNKNOWN IMPORTED)
  set_target_properties(UDT::UDT PROPERTIES
    IMPORTED_LOCATION "${UDT_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${UDT_INCLUDE_DIR}")
endif()
mark_as_advanced(UDT_INCLUDE_DIR UDT_LIBRARY)
