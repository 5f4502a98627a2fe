# Writes one member of an image family: the template with each @NAME@
# replaced by the value that SETTINGS ("NAME=value;...") gives it.
#   cmake -DTEMPLATE=t.svg.in -DOUTPUT=member.svg -DSETTINGS=... -P fill-template.cmake
# A value may name a colour of palette.cmake as @NAME@. A name the template
# uses but the settings leave out is an error, not an empty value: the
# member would be drawn without its glyph or colour.
include(${CMAKE_CURRENT_LIST_DIR}/palette.cmake)
foreach(setting IN LISTS SETTINGS)
  if(NOT setting MATCHES "^([A-Z_0-9]+)=(.*)$")
    message(FATAL_ERROR "${OUTPUT}: setting \"${setting}\" is not NAME=value")
  endif()
  set(name ${CMAKE_MATCH_1})
  set(value "${CMAKE_MATCH_2}")
  if(value MATCHES "^@([A-Z_0-9]+)@$")
    if(NOT DEFINED ${CMAKE_MATCH_1})
      message(FATAL_ERROR "${OUTPUT}: ${setting} names a colour palette.cmake lacks")
    endif()
    set(value "${${CMAKE_MATCH_1}}")
  endif()
  set(${name} "${value}")
endforeach()
file(READ ${TEMPLATE} text)
string(REGEX MATCHALL "@[A-Z_0-9]+@" used "${text}")
list(REMOVE_DUPLICATES used)
foreach(name IN LISTS used)
  string(REPLACE "@" "" name "${name}")
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "${OUTPUT}: ${TEMPLATE} needs a value for ${name}")
  endif()
endforeach()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
