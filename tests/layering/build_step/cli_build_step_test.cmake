# Shows that an engine header outside kelvara/api/ included by the command
# line fails the build, through the same build step the command line's
# library depends on: a run over an API header builds, and the same run
# changed to reach past the API into the pipeline then fails; so does an API
# header changed to include the pipeline's.
#   cmake -DKELVARA_SOURCE_DIR=... -DSCRATCH=... -DGENERATOR=... -P cli_build_step_test.cmake
file(REMOVE_RECURSE "${SCRATCH}")
set(source "${SCRATCH}/src")
file(WRITE "${source}/kelvara/public_headers.txt" "api/stream.hpp\npipeline/stream.hpp\n")
file(WRITE "${source}/kelvara/api/stream.hpp" "#pragma once\n")
file(WRITE "${source}/kelvara/pipeline/stream.hpp" "#pragma once\n")
file(WRITE "${source}/kelvara/cli/run.cpp" "#include \"kelvara/api/stream.hpp\"\n")

execute_process(COMMAND "${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}" -B "${SCRATCH}/build"
                        -G "${GENERATOR}" "-DKELVARA_SOURCE_DIR=${KELVARA_SOURCE_DIR}"
                        "-DSTUDIO_SOURCE_DIR=${source}"
                RESULT_VARIABLE configured OUTPUT_QUIET)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "the scratch project did not configure")
endif()

# The scratch build, which must pass (`what` names the run) or fail with a
# line matching `expected` (`what` names what must not have built).
function(build_passes what)
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${SCRATCH}/build"
                  RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed the include check:\n${log}")
  endif()
endfunction()
function(build_fails what expected)
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${SCRATCH}/build"
                  RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(status EQUAL 0)
    message(FATAL_ERROR "${what} built:\n${log}")
  endif()
  if(NOT log MATCHES "${expected}")
    message(FATAL_ERROR "the build failed, but not for ${what}:\n${log}")
  endif()
endfunction()
# An edit alone reruns the check. The rewrite can land in the same clock tick
# as the check's stamp, which the build would take as up to date, so the
# edited file is dated ahead (`seconds`) as a later edit would be.
function(edit_later file content seconds)
  file(WRITE "${file}" "${content}")
  execute_process(COMMAND touch -d "+${seconds} seconds" "${file}" RESULT_VARIABLE touched)
  if(NOT touched EQUAL 0)
    message(FATAL_ERROR "could not date the edited file")
  endif()
endfunction()

build_passes("the command line over the API")
edit_later("${source}/kelvara/cli/run.cpp" "#include \"kelvara/pipeline/stream.hpp\"\n" 5)
build_fails("the command line including a pipeline header"
            "kelvara/cli/run.cpp:1: the command line includes kelvara/pipeline/stream.hpp")

# Back over the API, the command line builds again; then the API header
# itself reaches into the pipeline, which fails the same step.
edit_later("${source}/kelvara/cli/run.cpp" "#include \"kelvara/api/stream.hpp\"\n" 10)
build_passes("the command line back over the API")
edit_later("${source}/kelvara/api/stream.hpp"
           "#pragma once\n#include \"kelvara/pipeline/stream.hpp\"\n" 15)
build_fails("an API header including a pipeline header"
            "kelvara/api/stream.hpp:2: an API header includes kelvara/pipeline/stream.hpp")
file(REMOVE_RECURSE "${SCRATCH}")
