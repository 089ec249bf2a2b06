# Shows that an include pointing up the layer table fails the build, through
# the same build step the engine's libraries depend on.
#   cmake -DKELVARA_SOURCE_DIR=... -DSCRATCH=... -DGENERATOR=... -P build_step_test.cmake
file(REMOVE_RECURSE "${SCRATCH}")
set(engine "${SCRATCH}/src/kelvara")
file(WRITE "${engine}/pipeline/run.hpp" "#pragma once\n")
file(WRITE "${engine}/core/low.cpp" "#include \"kelvara/pipeline/run.hpp\"\n")

execute_process(COMMAND "${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}" -B "${SCRATCH}/build"
                        -G "${GENERATOR}" "-DKELVARA_SOURCE_DIR=${KELVARA_SOURCE_DIR}"
                        "-DENGINE_DIR=${engine}"
                RESULT_VARIABLE configured OUTPUT_QUIET)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "the scratch project did not configure")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" --build "${SCRATCH}/build"
                RESULT_VARIABLE upward OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(upward EQUAL 0)
  message(FATAL_ERROR "core including a pipeline header built:\n${log}")
endif()
if(NOT log MATCHES "core/low.cpp:1: core may not include pipeline")
  message(FATAL_ERROR "the build failed, but not for the upward include:\n${log}")
endif()

# The same tree with the include pointing down builds.
file(WRITE "${engine}/pipeline/run.cpp" "#include \"kelvara/core/low.hpp\"\n")
file(WRITE "${engine}/core/low.hpp" "#pragma once\n")
file(WRITE "${engine}/core/low.cpp" "#include \"kelvara/core/low.hpp\"\n")
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${SCRATCH}/build"
                RESULT_VARIABLE downward OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT downward EQUAL 0)
  message(FATAL_ERROR "a tree of downward includes failed the layer check:\n${log}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
