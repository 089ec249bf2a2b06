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
