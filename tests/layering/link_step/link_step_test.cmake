# Shows that a call the layer or module map does not allow fails to link in
# the KELVARA_LINK_LAYERS configuration, even when it is declared by hand so
# that no include gives it away; the same call pointing down links. Once with
# the engine's layer map, once with the studio's module map.
#   cmake -DKELVARA_SOURCE_DIR=... -DSCRATCH=... -DGENERATOR=... -P link_step_test.cmake
function(build_scratch name map expect_ok expect_log)
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}" -B "${SCRATCH}/${name}/build"
                          -G "${GENERATOR}" "-DKELVARA_SOURCE_DIR=${KELVARA_SOURCE_DIR}"
                          "-DMAP=${map}" "-DSOURCE_DIR=${SCRATCH}/${name}/src"
                  RESULT_VARIABLE configured OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT configured EQUAL 0)
    message(FATAL_ERROR "the scratch project ${name} did not configure:\n${log}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${SCRATCH}/${name}/build"
                  RESULT_VARIABLE built OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(expect_ok AND NOT built EQUAL 0)
    message(FATAL_ERROR "${name}: a call pointing down failed to link:\n${log}")
  endif()
  if(NOT expect_ok)
    if(built EQUAL 0)
      message(FATAL_ERROR "${name}: a call the map does not allow linked:\n${log}")
    endif()
    if(NOT log MATCHES "${expect_log}")
      message(FATAL_ERROR "${name}: the link failed, but not for the upward call:\n${log}")
    endif()
  endif()
endfunction()

file(REMOVE_RECURSE "${SCRATCH}")

# The engine: core calling into the pipeline.
set(engine "${SCRATCH}/engine/src")
file(WRITE "${engine}/core/low.cpp" "int pipeline_run();\nint low() { return pipeline_run(); }\n")
file(WRITE "${engine}/pipeline/run.cpp" "int pipeline_run() { return 1; }\n")
build_scratch(engine "${KELVARA_SOURCE_DIR}/kelvara/layers.txt" FALSE "undefined reference to `pipeline_run\\(\\)'")
file(WRITE "${engine}/core/low.cpp" "int low() { return 1; }\n")
file(WRITE "${engine}/pipeline/run.cpp" "int low();\nint pipeline_run() { return low(); }\n")
build_scratch(engine "${KELVARA_SOURCE_DIR}/kelvara/layers.txt" TRUE "")

# The studio: a dialog calling into the panes.
set(studio "${SCRATCH}/studio/src")
file(WRITE "${studio}/ui/dialogs/ask.cpp" "void show_pane();\nvoid ask() { show_pane(); }\n")
file(WRITE "${studio}/ui/panes/pane.cpp" "void show_pane() {}\n")
build_scratch(studio "${KELVARA_SOURCE_DIR}/kelvara_ide/modules.txt" FALSE "undefined reference to `show_pane\\(\\)'")
file(WRITE "${studio}/ui/dialogs/ask.cpp" "void ask() {}\n")
file(WRITE "${studio}/ui/panes/pane.cpp" "void ask();\nvoid show_pane() { ask(); }\n")
build_scratch(studio "${KELVARA_SOURCE_DIR}/kelvara_ide/modules.txt" TRUE "")
file(REMOVE_RECURSE "${SCRATCH}")
