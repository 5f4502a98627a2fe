# cmake --install into a scratch folder, the root's parts but the client
# package (so this needs no client package built) and the private copy's
# files (the app component, which the client package holds), then what the
# package must hold:
# the module in the file manager's extension folder, the plug-in in version
# folder 8 exporting the six dfvl_ functions and nothing else, with its
# catalogues, order-handler in the application's bin folder, neither
# linking Qt or GTK, four emblem images, and INFO naming the six.
#   cmake -DBUILD=<build folder> -DSCRATCH=<folder> -DEXTENSION_DIR=<dir> -P check-install.cmake
file(REMOVE_RECURSE ${SCRATCH})
foreach(component Unspecified app)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${SCRATCH}/root
      ${CMAKE_COMMAND} --install ${BUILD} --prefix /opt/Quillmar/Driftvale --component ${component}
    RESULT_VARIABLE failed OUTPUT_QUIET)
  if(failed)
    message(FATAL_ERROR "cmake --install --component ${component} failed")
  endif()
endforeach()
set(root ${SCRATCH}/root/opt/Quillmar/Driftvale)
set(module ${SCRATCH}/root${EXTENSION_DIR}/libnautilus-driftvale-extension.so)
set(plugin ${root}/Driftvale.app/icon-overlay/8/lib/emblem-plugin.so)
set(six dfvl_cancel_file_info dfvl_get_location_widget dfvl_private_deinitialize
  dfvl_private_get_file_item dfvl_private_initialize dfvl_update_file_info)
foreach(f ${module} ${plugin} ${root}/icon-overlay/INFO ${root}/Driftvale.app/bin/order-handler
    ${root}/Driftvale.app/icon-overlay/8/locale/de/LC_MESSAGES/nautilus_driftvale.mo)
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "missing ${f}")
  endif()
endforeach()
foreach(name uptodate syncing unsyncable readonly)
  if(NOT EXISTS ${root}/Driftvale.app/images/emblems/driftvale-${name}.svg)
    message(FATAL_ERROR "missing emblem ${name}")
  endif()
endforeach()

execute_process(COMMAND nm -D --defined-only ${plugin} OUTPUT_VARIABLE symbols)
string(REGEX MATCHALL " [A-Za-z] [^\n]+" defined "${symbols}")
set(names "")
foreach(line IN LISTS defined)
  string(REGEX REPLACE "^ [A-Za-z] " "" name "${line}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
if(NOT names STREQUAL six)
  message(FATAL_ERROR "the plug-in exports: ${names}")
endif()

foreach(lib ${module} ${plugin})
  execute_process(COMMAND ldd ${lib} OUTPUT_VARIABLE deps)
  if(deps MATCHES "libQt|libgtk")
    message(FATAL_ERROR "${lib} links Qt or GTK:\n${deps}")
  endif()
endforeach()

file(READ ${root}/icon-overlay/INFO info)
string(JSON count LENGTH "${info}" features)
string(JSON major GET "${info}" major_version)
set(listed "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON symbol GET "${info}" features ${i} symbol)
  list(APPEND listed ${symbol})
endforeach()
list(SORT listed)
if(NOT listed STREQUAL six OR NOT major EQUAL 8)
  message(FATAL_ERROR "INFO lists ${listed}, version ${major}")
endif()
file(REMOVE_RECURSE ${SCRATCH})
