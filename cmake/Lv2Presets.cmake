# Adds the factory presets to the KESTRILL LV2 bundle: their Turtle
# (factory-presets.ttl) beside the framework's, and their entries at the end of
# the manifest.ttl the framework wrote. Run again on the same manifest, it
# replaces the entries it added before.
#
# cmake -DBUNDLE=.../KESTRILL.lv2 -DPRESETS=.../factory-presets/LV2 -P Lv2Presets.cmake
foreach(var BUNDLE PRESETS)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "Lv2Presets.cmake needs -D${var}=...")
    endif()
endforeach()

file(READ "${BUNDLE}/manifest.ttl" manifest)
file(READ "${PRESETS}/manifest-presets.ttl" entries)
# The entries begin with a comment line of their own: what follows it in the
# manifest was added here before.
string(REGEX MATCH "#[^\n]*" marker "${entries}")
if(NOT marker)
    message(FATAL_ERROR "Lv2Presets.cmake: ${PRESETS}/manifest-presets.ttl has no leading comment")
endif()
string(FIND "${manifest}" "${marker}" at)
if(at GREATER -1)
    string(SUBSTRING "${manifest}" 0 ${at} manifest)
endif()
string(REGEX REPLACE "\n+$" "\n" manifest "${manifest}")
file(WRITE "${BUNDLE}/manifest.ttl" "${manifest}${entries}")
file(COPY_FILE "${PRESETS}/factory-presets.ttl" "${BUNDLE}/factory-presets.ttl")
