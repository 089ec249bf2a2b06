# kelvara_add_layer_check(TARGET ENGINE_DIR): a target that runs the include
# checker (tests/layering/check_layers.py) over ENGINE_DIR whenever a header
# or source there changes. An include that points up the layer table, or out
# of the engine, fails the build; the layer libraries depend on TARGET, so
# none compiles before it passes. Needs Python3::Interpreter.
set(KELVARA_LAYER_CHECKER_DIR "${CMAKE_CURRENT_LIST_DIR}/../tests/layering")

function(kelvara_add_layer_check target engine_dir)
  file(GLOB_RECURSE checked CONFIGURE_DEPENDS "${engine_dir}/*.hpp" "${engine_dir}/*.cpp")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}.stamp")
  add_custom_command(OUTPUT "${stamp}"
    COMMAND Python3::Interpreter "${KELVARA_LAYER_CHECKER_DIR}/check_layers.py" "${engine_dir}"
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    DEPENDS ${checked} "${KELVARA_LAYER_CHECKER_DIR}/check_layers.py"
            "${KELVARA_LAYER_CHECKER_DIR}/checker_common.py"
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
    "${source_dir}/kelvara_ide/*.hpp" "${source_dir}/kelvara_ide/*.cpp" "${source_dir}/kelvara/*.hpp")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}.stamp")
  add_custom_command(OUTPUT "${stamp}"
    COMMAND Python3::Interpreter "${KELVARA_LAYER_CHECKER_DIR}/check_public.py" "${source_dir}"
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    DEPENDS ${checked} "${source_dir}/kelvara/public_headers.txt"
            "${KELVARA_LAYER_CHECKER_DIR}/check_public.py"
            "${KELVARA_LAYER_CHECKER_DIR}/checker_common.py"
    COMMENT "Checking the includes of the studio against its module map"
    VERBATIM)
  add_custom_target(${target} DEPENDS "${stamp}")
endfunction()

# kelvara_studio_modules(OUT_LIST): reads the studio's module map from the
# checker (check_public.py --modules), so the build and the checker keep one
# map. Sets OUT_LIST to the modules in order and, for each module M,
# KELVARA_IDE_MODULE_<M>_USES (with "/" spelled "_") in the caller's scope.
function(kelvara_studio_modules out_list)
  set(checker "${KELVARA_LAYER_CHECKER_DIR}/check_public.py")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${checker}")
  execute_process(COMMAND "${Python3_EXECUTABLE}" "${checker}" --modules
                  OUTPUT_VARIABLE map RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not read the studio's module map from ${checker}")
  endif()
  string(REPLACE "\n" ";" lines "${map}")
  set(modules)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([a-z0-9_/]+):(.*)$")
      set(module "${CMAKE_MATCH_1}")
      string(STRIP "${CMAKE_MATCH_2}" uses)
      separate_arguments(uses UNIX_COMMAND "${uses}")
      list(APPEND modules "${module}")
      string(REPLACE "/" "_" key "${module}")
      set(KELVARA_IDE_MODULE_${key}_USES "${uses}" PARENT_SCOPE)
    endif()
  endforeach()
  set(${out_list} "${modules}" PARENT_SCOPE)
endfunction()
