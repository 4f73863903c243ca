#!/usr/bin/env bash
# What ships carries no plug-in hosting: the VST3 module, the LV2 library, the
# Standalone app and the CLAP are searched for JUCE's VST3 hosting code.
# Usage: no_hosting_test.sh FILE...
#
# The modules export only their entry points (hidden visibility), so `nm -D`
# would show nothing either way: the full symbol table is read (`nm -C`, the
# build does not strip it). With hosting compiled in it lists several hundred
# such symbols (juce::VST3PluginFormat::findAllTypesForFile,
# juce::VST3PluginInstance::processBlock, juce::VST3HostContext::...). Should a
# file have no symbol table, its strings are searched instead (the class names
# appear in its type information).
set -uo pipefail
hosting='juce::(VST3PluginFormat|VST3PluginInstance|VST3HostContext|VST3ModuleHandle|VST3ComponentHolder|LV2PluginFormat|LV2PluginInstance)\b'
typeinfo='(VST3PluginFormat|VST3PluginInstance|VST3HostContext|LV2PluginFormat)'

failed=0
for file in "$@"; do
    if [ ! -f "$file" ]; then
        echo "FAIL $file: missing"; failed=1; continue
    fi
    if symbols="$(nm -C "$file" 2>/dev/null)" && [ -n "$symbols" ]; then
        found="$(grep -E "$hosting" <<<"$symbols" | awk '{ $1 = ""; $2 = ""; print }' | sort -u)"
        how="symbol table"
    else
        found="$(strings -n 8 "$file" | grep -E "$typeinfo" | sort -u)"
        how="strings"
    fi
    if [ -n "$found" ]; then
        echo "FAIL $file carries plug-in hosting code ($(wc -l <<<"$found") names in its $how), e.g.:"
        head -5 <<<"$found" | sed "s/^ */    /" | cut -c1-160
        failed=1
    else
        echo "ok   $file: no hosting code ($how)"
    fi
done
exit "$failed"
