# The export-list check (cmake/ExportList.cmake) catches a stale list: with a
# listed function dropped it names that export as not listed, with a made-up
# function added it names that one as not exported, and a weak name dropped
# only counts.
# usage: cmake -DLIBRARY=<libkelvara.so> -DNM=<nm> -DLIST=<list> -DCHECK=<ExportList.cmake>
#              -DSCRATCH=<folder> -P export_list_check.cmake
file(STRINGS "${LIST}" entries REGEX "^[A-Za-z] ")
set(strong)
set(weak)
foreach(entry IN LISTS entries)
  if(entry MATCHES "^T (.*)$" AND NOT strong)
    set(strong "${CMAKE_MATCH_1}")
  elseif(entry MATCHES "^[VWu] (.*)$" AND NOT weak)
    set(weak "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT strong OR NOT weak)
  message(FATAL_ERROR "${LIST} holds no function or no weak name")
endif()
file(MAKE_DIRECTORY "${SCRATCH}")

function(run_check label list expect_ok expected)
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DLIBRARY=${LIBRARY}" "-DNM=${NM}" "-DLIST=${list}"
                          -P "${CHECK}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect_ok AND NOT status EQUAL 0)
    message(FATAL_ERROR "${label}: the check failed:\n${out}${err}")
  endif()
  if(NOT expect_ok AND status EQUAL 0)
    message(FATAL_ERROR "${label}: the check passed:\n${out}${err}")
  endif()
  string(FIND "${out}${err}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${label}: no '${expected}' in:\n${out}${err}")
  endif()
  # How many weak names the check counted as emitted otherwise.
  if("${out}${err}" MATCHES "\\(([0-9]+) weak names emitted differently\\)")
    set(weak_count "${CMAKE_MATCH_1}" PARENT_SCOPE)
  endif()
endfunction()

file(READ "${LIST}" text)
# The optimisation level decides which weak names an object emits, so the
# list itself may differ in a few; the dropped weak name below moves that
# count by one either way.
run_check("the list itself" "${LIST}" TRUE "weak names emitted differently)")
set(weak_baseline "${weak_count}")

string(REPLACE "\nT ${strong}\n" "\n" dropped "${text}")
file(WRITE "${SCRATCH}/dropped_function.txt" "${dropped}")
run_check("a function dropped" "${SCRATCH}/dropped_function.txt" FALSE "exported, not listed: ${strong}")

file(WRITE "${SCRATCH}/added_function.txt" "${text}T _ZN7kelvara4core18no_such_entry_nameEv\n")
run_check("a function added" "${SCRATCH}/added_function.txt" FALSE
          "listed, not exported: _ZN7kelvara4core18no_such_entry_nameEv")

string(REGEX REPLACE "\n[VWu] ${weak}\n" "\n" weak_dropped "${text}")
file(WRITE "${SCRATCH}/dropped_weak.txt" "${weak_dropped}")
run_check("a weak name dropped" "${SCRATCH}/dropped_weak.txt" TRUE "weak names emitted differently)")
math(EXPR weak_more "${weak_baseline} + 1")
math(EXPR weak_fewer "${weak_baseline} - 1")
if(NOT weak_count EQUAL weak_more AND NOT weak_count EQUAL weak_fewer)
  message(FATAL_ERROR "a weak name dropped: ${weak_count} weak names emitted differently, "
                      "the list itself ${weak_baseline}")
endif()
