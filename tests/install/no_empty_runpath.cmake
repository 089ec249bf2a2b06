# Fails when a program or shared library under the given folders carries an
# empty RUNPATH or RPATH entry (a leading, trailing or doubled ':'): the loader
# takes an empty entry as the current folder, so a file there named like one
# of the libraries would be loaded in its place.
# usage: cmake -DDIRS=<folder;...> [-DSHALLOW_DIRS=<folder;...>] -DREADELF=<readelf>
#        -P no_empty_runpath.cmake
# DIRS are searched with their subfolders, SHALLOW_DIRS at their top level
# only: the test programs' folder also holds the scratch trees that running
# tests make and delete meanwhile.
cmake_minimum_required(VERSION 3.20)
if(NOT READELF)
  message(FATAL_ERROR "no readelf given")
endif()
set(files "")
foreach(list_name IN ITEMS DIRS SHALLOW_DIRS)
  set(glob GLOB_RECURSE)
  if(list_name STREQUAL "SHALLOW_DIRS")
    set(glob GLOB)
  endif()
  foreach(dir IN LISTS ${list_name})
    if(dir STREQUAL "")
      continue()
    endif()
    if(NOT IS_DIRECTORY "${dir}")
      message(FATAL_ERROR "no folder ${dir}")
    endif()
    file(${glob} found LIST_DIRECTORIES false "${dir}/*")
    list(APPEND files ${found})
  endforeach()
endforeach()
# Objects, archives and CMake's own scratch files have no dynamic section.
list(FILTER files EXCLUDE REGEX "/CMakeFiles/|\\.(o|a)$")

set(checked 0)
set(with_path 0)
set(bad "")
foreach(file IN LISTS files)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  execute_process(COMMAND "${READELF}" -d "${file}" OUTPUT_VARIABLE dynamic
    RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "readelf could not read ${file}")
  endif()
  math(EXPR checked "${checked} + 1")
  string(REGEX MATCHALL "\\((RUNPATH|RPATH)\\)[^\n]*" entries "${dynamic}")
  foreach(entry IN LISTS entries)
    math(EXPR with_path "${with_path} + 1")
    if(NOT entry MATCHES "\\[([^]]*)\\]")
      message(FATAL_ERROR "unreadable search path in ${file}: ${entry}")
    endif()
    set(value "${CMAKE_MATCH_1}")
    if(value STREQUAL "" OR value MATCHES "^:|::|:$")
      list(APPEND bad "${file}: [${value}]")
    endif()
  endforeach()
endforeach()

if(with_path EQUAL 0)
  message(FATAL_ERROR
    "no program or library with a RUNPATH under ${DIRS} ${SHALLOW_DIRS} (${checked} ELF files)")
endif()
if(bad)
  list(JOIN bad "\n  " bad)
  message(FATAL_ERROR "an empty search path entry (the current folder) in:\n  ${bad}")
endif()
message(STATUS "${checked} ELF files, ${with_path} search paths, none with an empty entry")
