# Shows that an include of a studio module that the module map does not let
# the including module use fails the build, through the same build step the
# studio's module libraries depend on; the same include pointing down builds.
#   cmake -DKELVARA_SOURCE_DIR=... -DSCRATCH=... -DGENERATOR=... -P studio_build_step_test.cmake
file(REMOVE_RECURSE "${SCRATCH}")
set(source "${SCRATCH}/src")
file(WRITE "${source}/kelvara/public_headers.txt" "# none\n")
file(WRITE "${source}/kelvara_ide/ui/panes/pane.hpp" "#pragma once\n")
file(WRITE "${source}/kelvara_ide/ui/dialogs/ask.hpp" "#pragma once\n")
# A dialog reaching up into the panes.
file(WRITE "${source}/kelvara_ide/ui/dialogs/ask.cpp" "#include \"kelvara_ide/ui/panes/pane.hpp\"\n")

execute_process(COMMAND "${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}" -B "${SCRATCH}/build"
                        -G "${GENERATOR}" "-DKELVARA_SOURCE_DIR=${KELVARA_SOURCE_DIR}"
                        "-DSTUDIO_SOURCE_DIR=${source}"
                RESULT_VARIABLE configured OUTPUT_QUIET)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "the scratch project did not configure")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" --build "${SCRATCH}/build"
                RESULT_VARIABLE upward OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(upward EQUAL 0)
  message(FATAL_ERROR "a dialog including a pane header built:\n${log}")
endif()
if(NOT log MATCHES "kelvara_ide/ui/dialogs/ask.cpp:1: ui/dialogs may not include ui/panes")
  message(FATAL_ERROR "the build failed, but not for the upward include:\n${log}")
endif()

# The pane opening the dialog (a downward include) builds.
file(WRITE "${source}/kelvara_ide/ui/dialogs/ask.cpp" "#include \"kelvara_ide/ui/dialogs/ask.hpp\"\n")
file(WRITE "${source}/kelvara_ide/ui/panes/pane.cpp" "#include \"kelvara_ide/ui/dialogs/ask.hpp\"\n")
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${SCRATCH}/build"
                RESULT_VARIABLE downward OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT downward EQUAL 0)
  message(FATAL_ERROR "a tree of downward includes failed the module check:\n${log}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
