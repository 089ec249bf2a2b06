# The names libkelvara.so exports (kelvara/exported_symbols.txt, one mangled
# name a line with its kind) held against what a built library exports.
#
# A build that compiles the engine's layers with hidden symbols takes its
# exports from KELVARA_API (exports.map keeps the rest local); a build whose
# layers keep every symbol visible, for the programs that reach internals,
# links the same library from those objects with a version script of the list
# (kelvara_write_export_script). The list is the library's interface in both:
#
#   cmake -DLIBRARY=<lib> -DNM=<nm> -DLIST=<list> -P ExportList.cmake
#     fails when a strong export of the library (a function or variable
#     defined once, outside inline code and templates) is not listed, or a
#     strong name of the list is not exported; a weak name (type information,
#     a template's instance, an inline variable) is emitted where some object
#     uses it, which the optimisation level decides, so a difference there
#     is only counted;
#   cmake -DLIBRARY=<lib> -DNM=<nm> -DOUT=<list> -P ExportList.cmake
#     writes the list from a library built with hidden symbols
#     (scripts/update-exports.sh).

# kelvara_write_export_script(LIST SCRIPT): writes the version script SCRIPT
# that exports exactly the names of LIST and keeps every other name local;
# rewritten only when the list changes, so that a configure run does not
# relink the library.
function(kelvara_write_export_script list script)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${list}")
  file(STRINGS "${list}" entries REGEX "^[A-Za-z] ")
  set(body "")
  foreach(entry IN LISTS entries)
    string(SUBSTRING "${entry}" 2 -1 name)
    string(APPEND body "    ${name};\n")
  endforeach()
  file(CONFIGURE OUTPUT "${script}"
    CONTENT "/* Written from ${list} by the build. */\n{\n  global:\n${body}  local:\n    *;\n};\n"
    @ONLY)
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE)
  return()
endif()
cmake_policy(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/DefinedSymbols.cmake")
# Each name with its kind, as nm spells it: V and W a weak definition, u the
# one copy of an inline variable or of a static in an inline function; every
# other letter a strong definition.
kelvara_defined_symbols(exported "${LIBRARY}" "${NM}")
list(SORT exported)

if(DEFINED OUT)
  list(JOIN exported "\n" body)
  file(WRITE "${OUT}" "# What libkelvara.so exports: the names KELVARA_API marks in the engine's
# headers, as a build with hidden symbols exports them, one a line with its
# kind as nm gives it (V, W and u weak). A build that keeps the engine's
# symbols visible for the tests links the library with exactly these names.
# Written by scripts/update-exports.sh: run it after marking, unmarking or
# changing the signature of a marked name.
${body}
")
  list(LENGTH exported count)
  message(STATUS "${count} names written to ${OUT}")
  return()
endif()

function(split entries names_out weak_out strong_out)
  set(names)
  set(weak)
  set(strong)
  foreach(entry IN LISTS entries)
    string(SUBSTRING "${entry}" 0 1 kind)
    string(SUBSTRING "${entry}" 2 -1 name)
    list(APPEND names "${name}")
    if(kind MATCHES "^[VWuvw]$")
      list(APPEND weak "${name}")
    else()
      list(APPEND strong "${name}")
    endif()
  endforeach()
  set(${names_out} "${names}" PARENT_SCOPE)
  set(${weak_out} "${weak}" PARENT_SCOPE)
  set(${strong_out} "${strong}" PARENT_SCOPE)
endfunction()
file(STRINGS "${LIST}" listed REGEX "^[A-Za-z] ")
split("${listed}" listed_names listed_weak listed_strong)
split("${exported}" exported_names exported_weak exported_strong)
# Strong names are the same at every optimisation level, so they must agree.
set(problems "")
set(weak_differences 0)
foreach(name IN LISTS exported_strong)
  if(NOT name IN_LIST listed_names)
    string(APPEND problems "\n  exported, not listed: ${name}")
  endif()
endforeach()
foreach(name IN LISTS listed_strong)
  if(NOT name IN_LIST exported_strong)
    string(APPEND problems "\n  listed, not exported: ${name}")
  endif()
endforeach()
foreach(name IN LISTS exported_weak)
  if(NOT name IN_LIST listed_names)
    math(EXPR weak_differences "${weak_differences} + 1")
  endif()
endforeach()
foreach(name IN LISTS listed_weak)
  if(NOT name IN_LIST exported_weak)
    math(EXPR weak_differences "${weak_differences} + 1")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "${LIBRARY} and ${LIST} disagree (scripts/update-exports.sh rewrites the list):${problems}")
endif()
list(LENGTH exported count)
message(STATUS "${count} exports agree with the list (${weak_differences} weak names emitted differently)")
