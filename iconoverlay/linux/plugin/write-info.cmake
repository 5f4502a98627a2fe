# Writes the emblem service description INFO from the plug-in's own dynamic
# symbols, so that it names exactly what the built library exports.
#   cmake -DPLUGIN=<emblem-plugin.so> -DOUTPUT=<INFO> -DMAJOR=8 -DMINOR=0 -P write-info.cmake
execute_process(COMMAND nm -D --defined-only ${PLUGIN}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm failed on ${PLUGIN}")
endif()
string(REGEX MATCHALL "[0-9a-f]+ T (dfvl_[A-Za-z0-9_]+)" lines "${symbols}")
set(features "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE ".* T " "" name "${line}")
  list(APPEND features "    {\"symbol\": \"${name}\"}")
endforeach()
list(SORT features)
list(JOIN features ",\n" body)
file(WRITE ${OUTPUT}.tmp "{\n  \"major_version\": ${MAJOR},\n  \"minor_version\": ${MINOR},\n  \"features\": [\n${body}\n  ]\n}\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
