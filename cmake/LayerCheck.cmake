# kelvara_add_layer_check(TARGET ENGINE_DIR): a target that runs the include
# checker (tests/layering/check_layers.py) over ENGINE_DIR whenever a header
# or source there changes. An include that points up the layer table, or out
# of the engine, fails the build; the layer libraries depend on TARGET, so
# none compiles before it passes. Needs Python3::Interpreter.
set(KELVARA_LAYER_CHECKER_DIR "${CMAKE_CURRENT_LIST_DIR}/../tests/layering")
# The maps the checkers fall back on when the checked tree holds none.
set(KELVARA_LAYER_MAP "${CMAKE_CURRENT_LIST_DIR}/../kelvara/layers.txt")
set(KELVARA_MODULE_MAP "${CMAKE_CURRENT_LIST_DIR}/../kelvara_ide/modules.txt")

function(kelvara_add_layer_check target engine_dir)
  file(GLOB_RECURSE checked CONFIGURE_DEPENDS "${engine_dir}/*.hpp" "${engine_dir}/*.cpp")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}.stamp")
  add_custom_command(OUTPUT "${stamp}"
    COMMAND Python3::Interpreter "${KELVARA_LAYER_CHECKER_DIR}/check_layers.py" "${engine_dir}"
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    DEPENDS ${checked} "${KELVARA_LAYER_CHECKER_DIR}/check_layers.py"
            "${KELVARA_LAYER_CHECKER_DIR}/checker_common.py" "${KELVARA_LAYER_MAP}"
    COMMENT "Checking the includes of ${engine_dir} against the engine's layers"
    VERBATIM)
  add_custom_target(${target} DEPENDS "${stamp}")
endfunction()

# kelvara_add_module_check(TARGET SOURCE_DIR): the same for the studio. A
# target that runs tests/layering/check_public.py over SOURCE_DIR (which holds
# kelvara/ and kelvara_ide/) whenever a studio file or an engine header
# changes: an include of a module the module map does not let a module use,
# of an internal engine header, or a cycle fails the build. The studio's
# module libraries depend on TARGET.
function(kelvara_add_module_check target source_dir)
  file(GLOB_RECURSE checked CONFIGURE_DEPENDS
    "${source_dir}/kelvara_ide/*.hpp" "${source_dir}/kelvara_ide/*.cpp" "${source_dir}/kelvara/*.hpp"
    "${source_dir}/kelvara/cli/*.cpp")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}.stamp")
  add_custom_command(OUTPUT "${stamp}"
    COMMAND Python3::Interpreter "${KELVARA_LAYER_CHECKER_DIR}/check_public.py" "${source_dir}"
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    DEPENDS ${checked} "${source_dir}/kelvara/public_headers.txt"
            "${KELVARA_LAYER_CHECKER_DIR}/check_public.py"
            "${KELVARA_LAYER_CHECKER_DIR}/checker_common.py" "${KELVARA_MODULE_MAP}"
    COMMENT "Checking the includes of the studio against its module map"
    VERBATIM)
  add_custom_target(${target} DEPENDS "${stamp}")
endfunction()

# kelvara_read_map(FILE PREFIX OUT_LIST): reads a layer or module map
# (kelvara/layers.txt, kelvara_ide/modules.txt: "name: used names [| folders]",
# "#" starting a comment), the same file the include checkers read, so the
# build and the checkers keep one map. Sets OUT_LIST to the names in order
# and, for each name N (with "/" spelled "_"), <PREFIX>_<N>_USES and
# <PREFIX>_<N>_FOLDERS in the caller's scope.
function(kelvara_read_map map_file prefix out_list)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${map_file}")
  file(STRINGS "${map_file}" lines)
  set(names)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*$" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    if(NOT line MATCHES "^([a-z0-9_/]+):([^|]*)(\\|(.*))?$")
      message(FATAL_ERROR "${map_file}: not of the form 'name: used names [| folders]': ${line}")
    endif()
    set(name "${CMAKE_MATCH_1}")
    string(STRIP "${CMAKE_MATCH_2}" uses)
    string(STRIP "${CMAKE_MATCH_4}" folders)
    separate_arguments(uses UNIX_COMMAND "${uses}")
    separate_arguments(folders UNIX_COMMAND "${folders}")
    list(APPEND names "${name}")
    string(REPLACE "/" "_" key "${name}")
    set(${prefix}_${key}_USES "${uses}" PARENT_SCOPE)
    set(${prefix}_${key}_FOLDERS "${folders}" PARENT_SCOPE)
  endforeach()
  set(${out_list} "${names}" PARENT_SCOPE)
endfunction()
