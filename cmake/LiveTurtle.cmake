# Writes the Turtle of the KESTRILL Live bundle (manifest.ttl, kestrill-live.ttl,
# presets.ttl) from the plug-in's own tables: the parameter names, ranges and
# choices (source/shared/PlainParameters.h, ParameterIds.h), the oversampling
# factors (source/shared/Oversampler.h) and the factory
# presets (source/shared/PresetTable.h). A CMake script, so that it runs on
# the build machine in a cross-build too, where nothing built for the target can.
#
# cmake -DSOURCE_DIR=... -DOUTPUT_DIR=... -DSTEREO_URI=... -DMONO_URI=...
#       -DPRESET_URI=... -DBINARY=... -DVERSION=x.y.z -P LiveTurtle.cmake
foreach(var SOURCE_DIR OUTPUT_DIR STEREO_URI MONO_URI PRESET_URI BINARY VERSION)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "LiveTurtle.cmake needs -D${var}=...")
    endif()
endforeach()

set(number "-?[0-9]+\\.[0-9]+")

# Parameter ids: the port symbols. (file(STRINGS) escapes semicolons, so the
# patterns below stop before them.)
file(STRINGS "${SOURCE_DIR}/source/shared/ParameterIds.h" lines
     REGEX "^inline constexpr const char\\* [a-z]+ = \"[a-z]+\"")
foreach(line IN LISTS lines)
    string(REGEX MATCH "^inline constexpr const char\\* ([a-z]+) = \"([a-z]+)\"" _ "${line}")
    set(id_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()

# The continuous parameters: { ParameterIds::id, "Name", start, end, step, default, "unit" }.
set(plain "${SOURCE_DIR}/source/shared/PlainParameters.h")
file(STRINGS "${plain}" lines REGEX "^inline constexpr ContinuousRange ")
set(ranges "")
foreach(line IN LISTS lines)
    if(NOT line MATCHES "^inline constexpr ContinuousRange [a-z]+ { ParameterIds::([a-z]+), \"([^\"]+)\", (${number})f, (${number})f, (${number})f, (${number})f, \"([^\"]*)\" }")
        message(FATAL_ERROR "LiveTurtle.cmake cannot read this range in ${plain}:\n${line}")
    endif()
    set(key "${CMAKE_MATCH_1}")
    if(NOT DEFINED id_${key})
        message(FATAL_ERROR "no parameter id '${key}' in ParameterIds.h")
    endif()
    set(symbol_${key} "${id_${key}}")
    set(name_${key} "${CMAKE_MATCH_2}")
    set(min_${key} "${CMAKE_MATCH_3}")
    set(max_${key} "${CMAKE_MATCH_4}")
    set(default_${key} "${CMAKE_MATCH_6}")
    if(CMAKE_MATCH_7 STREQUAL "dB")
        set(unit_${key} "units:db")
    elseif(CMAKE_MATCH_7 STREQUAL "%")
        set(unit_${key} "units:pc")
    else()
        message(FATAL_ERROR "LiveTurtle.cmake knows no LV2 unit for '${CMAKE_MATCH_7}'")
    endif()
    list(APPEND ranges "${key}")
endforeach()
if(NOT ranges STREQUAL "drive;mix;output")
    message(FATAL_ERROR "LiveTurtle.cmake expected the ranges drive, mix and output in ${plain}, found '${ranges}'")
endif()

# The mode's name and choices.
file(STRINGS "${plain}" line REGEX "^inline constexpr const char\\* modeName = ")
if(NOT line MATCHES "modeName = \"([^\"]+)\"")
    message(FATAL_ERROR "LiveTurtle.cmake cannot read modeName in ${plain}")
endif()
set(name_mode "${CMAKE_MATCH_1}")
file(STRINGS "${plain}" line REGEX "^inline constexpr std::array<const char\\*, [0-9]+> modeChoices ")
if(NOT line MATCHES "modeChoices { (.*) }")
    message(FATAL_ERROR "LiveTurtle.cmake cannot read modeChoices in ${plain}")
endif()
string(REGEX MATCHALL "\"[^\"]+\"" mode_choices "${CMAKE_MATCH_1}")
list(LENGTH mode_choices mode_count)
if(NOT mode_count EQUAL 2)
    message(FATAL_ERROR "LiveTurtle.cmake expected two mode choices, found ${mode_count}")
endif()

# The oversampling factors, as the oversampler lists them; the first is off.
set(oversampler "${SOURCE_DIR}/source/shared/Oversampler.h")
file(STRINGS "${oversampler}" line REGEX "static constexpr std::array<int, [0-9]+> factors ")
if(NOT line MATCHES "factors { ([0-9, ]+) }")
    message(FATAL_ERROR "LiveTurtle.cmake cannot read the factors in ${oversampler}")
endif()
string(REPLACE ", " ";" factors "${CMAKE_MATCH_1}")
list(GET factors 0 first_factor)
list(GET factors -1 last_factor)
if(NOT first_factor EQUAL 1)
    message(FATAL_ERROR "LiveTurtle.cmake expected the first factor in ${oversampler} to be 1 (off)")
endif()

# The factory presets: { "Name", { drive, mix, output, mode } }; the first is
# "Custom", which sets nothing.
set(table "${SOURCE_DIR}/source/shared/PresetTable.h")
file(STRINGS "${table}" lines REGEX "^ *{ \"")
set(presets "")
set(first TRUE)
foreach(line IN LISTS lines)
    if(NOT line MATCHES "^ *{ \"([^\"]+)\", { (${number})f, (${number})f, (${number})f, ([0-9]+) } }")
        message(FATAL_ERROR "LiveTurtle.cmake cannot read this preset in ${table}:\n${line}")
    endif()
    if(first)
        set(first FALSE)
        continue()
    endif()
    set(values "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" "${CMAKE_MATCH_3}" "${CMAKE_MATCH_4}" "${CMAKE_MATCH_5}")
    string(TOLOWER "${CMAKE_MATCH_1}" slug)
    string(REGEX REPLACE "[^a-z0-9]+" "-" slug "${slug}")
    list(APPEND presets "${slug}")
    foreach(field name drive mix output mode)
        list(POP_FRONT values preset_${field}_${slug})
    endforeach()
    # Hosts read a preset's values as floats, and some (lv2file) take a
    # Turtle integer such as the mode's "1" for 0: every value is written as
    # a decimal.
    set(preset_mode_${slug} "${preset_mode_${slug}}.0")
endforeach()
list(LENGTH presets preset_count)
if(NOT preset_count EQUAL 7)
    message(FATAL_ERROR "LiveTurtle.cmake expected 7 factory presets after \"Custom\" in ${table}, found ${preset_count}")
endif()

string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)" _ "${VERSION}")
set(minor_version "${CMAKE_MATCH_2}")
set(micro_version "${CMAKE_MATCH_3}")

set(prefixes "@prefix doap:  <http://usefulinc.com/ns/doap#> .
@prefix foaf:  <http://xmlns.com/foaf/0.1/> .
@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .
@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .
@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .
@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .
@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .
@prefix units: <http://lv2plug.in/ns/extensions/units#> .
")
set(header "# Written by the build from the plug-in's parameter and preset tables: do not edit.\n")

# manifest.ttl
set(manifest "${header}${prefixes}")
foreach(uri IN ITEMS "${STEREO_URI}" "${MONO_URI}")
    string(APPEND manifest "
<${uri}>
    a lv2:Plugin ;
    lv2:binary <${BINARY}> ;
    rdfs:seeAlso <kestrill-live.ttl> .
")
endforeach()
foreach(slug IN LISTS presets)
    string(APPEND manifest "
<${PRESET_URI}${slug}>
    a pset:Preset ;
    lv2:appliesTo <${STEREO_URI}> , <${MONO_URI}> ;
    rdfs:seeAlso <presets.ttl> .
")
endforeach()
file(WRITE "${OUTPUT_DIR}/manifest.ttl" "${manifest}")

# kestrill-live.ttl: both variants; the controls first, then the audio ports,
# then the oversampling ports (the port order of source/live/LivePlugin.h).
function(control_port out index symbol name default minimum maximum extra)
    set(${out} "        a lv2:InputPort , lv2:ControlPort ;
        lv2:index ${index} ;
        lv2:symbol \"${symbol}\" ;
        lv2:name \"${name}\" ;
        lv2:default ${default} ;
        lv2:minimum ${minimum} ;
        lv2:maximum ${maximum}${extra}" PARENT_SCOPE)
endfunction()

control_port(enabled_port 0 enabled "Enabled" 1 0 1 " ;
        lv2:designation lv2:enabled ;
        lv2:portProperty lv2:integer , lv2:toggled")
list(GET mode_choices 0 rec)
list(GET mode_choices 1 mod)
control_port(mode_port 1 ${id_mode} "${name_mode}" 0 0 1 " ;
        lv2:portProperty lv2:integer , lv2:enumeration ;
        lv2:scalePoint [ rdfs:label ${rec} ; rdf:value 0 ] , [ rdfs:label ${mod} ; rdf:value 1 ]")
set(controls "${enabled_port}\n    ] , [\n${mode_port}")
set(index 2)
foreach(key IN LISTS ranges)
    control_port(port ${index} ${symbol_${key}} "${name_${key}}" ${default_${key}} ${min_${key}} ${max_${key}} " ;
        units:unit ${unit_${key}}")
    string(APPEND controls "\n    ] , [\n${port}")
    math(EXPR index "${index} + 1")
endforeach()

function(audio_port out index direction symbol name)
    set(${out} "\n    ] , [
        a lv2:${direction}Port , lv2:AudioPort ;
        lv2:index ${index} ;
        lv2:symbol \"${symbol}\" ;
        lv2:name \"${name}\"" PARENT_SCOPE)
endfunction()

set(stereo_audio "")
set(i 5)
foreach(entry IN ITEMS "Input|in_l|Left In" "Input|in_r|Right In" "Output|out_l|Left Out" "Output|out_r|Right Out")
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 direction)
    list(GET entry 1 symbol)
    list(GET entry 2 name)
    audio_port(port ${i} ${direction} ${symbol} "${name}")
    string(APPEND stereo_audio "${port}")
    math(EXPR i "${i} + 1")
endforeach()
audio_port(mono_in 5 Input in "In")
audio_port(mono_out 6 Output out "Out")

# After the audio ports: the oversampling choice, not for automation (a new
# factor restarts the engine and changes the latency), and the latency it
# gives, in samples of the host's rate. 128 is the most the oversampler's
# delays hold.
set(scale_points "")
foreach(f IN LISTS factors)
    if(f EQUAL 1)
        set(label "Off")
    else()
        set(label "${f}×")
    endif()
    if(scale_points)
        string(APPEND scale_points " , ")
    endif()
    string(APPEND scale_points "[ rdfs:label \"${label}\" ; rdf:value ${f} ]")
endforeach()
function(oversampling_ports out index)
    math(EXPR latency_index "${index} + 1")
    control_port(choice ${index} oversampling "Oversampling" 1 1 ${last_factor} " ;
        lv2:portProperty lv2:integer , lv2:enumeration , pprops:notAutomatic ;
        lv2:scalePoint ${scale_points}")
    set(${out} "\n    ] , [\n${choice}\n    ] , [
        a lv2:OutputPort , lv2:ControlPort ;
        lv2:index ${latency_index} ;
        lv2:symbol \"latency\" ;
        lv2:name \"Latency\" ;
        lv2:minimum 0 ;
        lv2:maximum 128 ;
        lv2:designation lv2:latency ;
        lv2:portProperty lv2:reportsLatency , lv2:integer ;
        units:unit units:frame" PARENT_SCOPE)
endfunction()
oversampling_ports(stereo_extra 9)
oversampling_ports(mono_extra 7)

set(description "Adds air to vocals and other sources: four phase-aligned bands, quiet bands lifted upwards, saturation by mode, a 12 kHz shelf that rises with the lift, blended with the dry signal. The same sound as KESTRILL, with its settings as control ports, for live hosts.")
function(plugin out uri name audio)
    set(${out} "
<${uri}>
    a lv2:Plugin , lv2:DynamicsPlugin , doap:Project ;
    doap:name \"${name}\" ;
    doap:license <https://spdx.org/licenses/GPL-3.0-or-later> ;
    doap:maintainer [
        foaf:name \"Ostrelle\" ;
        foaf:homepage <https://ostrelle.example> ;
        foaf:mbox <mailto:support@ostrelle.example>
    ] ;
    rdfs:comment \"${description}\" ;
    lv2:minorVersion ${minor_version} ;
    lv2:microVersion ${micro_version} ;
    lv2:optionalFeature lv2:hardRTCapable ;
    lv2:port [
${controls}${audio}
    ] .
" PARENT_SCOPE)
endfunction()
plugin(stereo "${STEREO_URI}" "KESTRILL Live" "${stereo_audio}${stereo_extra}")
plugin(mono "${MONO_URI}" "KESTRILL Live Mono" "${mono_in}${mono_out}${mono_extra}")
file(WRITE "${OUTPUT_DIR}/kestrill-live.ttl" "${header}${prefixes}${stereo}${mono}")

# presets.ttl: the drive, mix, output and mode of each factory preset.
set(text "${header}${prefixes}")
foreach(slug IN LISTS presets)
    string(APPEND text "
<${PRESET_URI}${slug}>
    a pset:Preset ;
    lv2:appliesTo <${STEREO_URI}> , <${MONO_URI}> ;
    rdfs:label \"${preset_name_${slug}}\" ;
    lv2:port [
        lv2:symbol \"${id_drive}\" ;
        pset:value ${preset_drive_${slug}}
    ] , [
        lv2:symbol \"${id_mix}\" ;
        pset:value ${preset_mix_${slug}}
    ] , [
        lv2:symbol \"${id_output}\" ;
        pset:value ${preset_output_${slug}}
    ] , [
        lv2:symbol \"${id_mode}\" ;
        pset:value ${preset_mode_${slug}}
    ] .
")
endforeach()
file(WRITE "${OUTPUT_DIR}/presets.ttl" "${text}")
