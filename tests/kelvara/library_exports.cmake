# Checks what libkelvara.so exports: only the engine's own names (its marked
# functions and variables, the type information, virtual tables and thunks of
# its marked classes, the hashes of its marked value types), at most
# MAX_EXPORTS of them, the named public entry points among them and the named
# internals not.
# usage: cmake -DLIBRARY=<libkelvara.so> -DNM=<nm> -DMAX_EXPORTS=<n>
#              "-DPUBLIC=<name;...>" "-DINTERNAL=<name;...>" -P library_exports.cmake
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/DefinedSymbols.cmake")
kelvara_defined_symbols(symbols "${LIBRARY}" "${NM}" DEMANGLE)
set(count 0)
set(names "\n")
foreach(symbol IN LISTS symbols)
  string(SUBSTRING "${symbol}" 2 -1 name)
  math(EXPR count "${count} + 1")
  if(NOT name MATCHES "^(kelvara::|std::hash<kelvara::|(typeinfo|typeinfo name|vtable|VTT|guard variable) for kelvara::|(virtual|non-virtual) thunk to kelvara::)")
    message(FATAL_ERROR "the library exports a name that is not the engine's: ${name}")
  endif()
  string(APPEND names "${name}\n")
endforeach()
if(count GREATER MAX_EXPORTS)
  message(FATAL_ERROR "the library exports ${count} symbols, more than ${MAX_EXPORTS}")
endif()
# A name followed by its parameters or its ABI tag.
foreach(entry IN LISTS PUBLIC)
  string(REGEX MATCH "\n${entry}[[(]" hit "${names}")
  if(NOT hit)
    message(FATAL_ERROR "the public entry point ${entry} is not exported")
  endif()
endforeach()
foreach(entry IN LISTS INTERNAL)
  string(REGEX MATCH "\n${entry}[[(]" hit "${names}")
  if(hit)
    message(FATAL_ERROR "the internal function ${entry} is exported")
  endif()
endforeach()
message(STATUS "${count} symbols exported")
