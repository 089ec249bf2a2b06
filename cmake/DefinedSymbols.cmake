# kelvara_defined_symbols(OUT LIBRARY NM [DEMANGLE]): the dynamic symbols
# LIBRARY defines, one "KIND NAME" entry each as nm prints them (NAME
# demangled with DEMANGLE); fails on a listing nm cannot give or does not
# spell as expected. For scripts run with cmake -P.
function(kelvara_defined_symbols out library nm)
  set(flags -D --defined-only)
  if(ARGN STREQUAL "DEMANGLE")
    list(APPEND flags -C)
  endif()
  execute_process(COMMAND "${nm}" ${flags} "${library}"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not list the symbols of ${library}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(symbols)
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      continue()
    endif()
    if(NOT line MATCHES "^[0-9a-f]+ ([A-Za-z] .*)$")
      message(FATAL_ERROR "unexpected nm line: ${line}")
    endif()
    list(APPEND symbols "${CMAKE_MATCH_1}")
  endforeach()
  set(${out} "${symbols}" PARENT_SCOPE)
endfunction()
