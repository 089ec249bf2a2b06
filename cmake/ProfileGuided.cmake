# Profile-guided optimisation of the engine and the command line (gcc only).
#
# A release build of the command line spends much of its time fetching code:
# one block runs through a long chain of passes, more code than the first-level
# instruction cache holds. With a profile of real runs, gcc lays the hot paths
# out together and moves the cold ones aside. scripts/release-build.sh drives
# the two stages:
#
#   KELVARA_PROFILE_GENERATE=DIR  a training build: every object is
#                                 instrumented and each run of its programs
#                                 adds its counts under DIR;
#   KELVARA_PROFILE_USE=DIR       the engine's layers and the command line are
#                                 compiled with the counts found under DIR.
#
# Profiles are named after each object's path inside its build tree, so the
# training tree and the optimised tree need not be the same folder. A source
# changed since the training compiles with a warning (its counts no longer
# fit and gcc drops them); one never trained compiles as without a profile.
set(KELVARA_PROFILE_GENERATE "" CACHE PATH
    "Instrument the build; its programs write profiles under this folder (gcc)")
set(KELVARA_PROFILE_USE "" CACHE PATH
    "Optimise the engine and the command line with the profiles under this folder (gcc)")

set(KELVARA_PROFILE_USE_OPTIONS)
if(KELVARA_PROFILE_GENERATE OR KELVARA_PROFILE_USE)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(WARNING "profile-guided optimisation needs gcc; building without it")
  elseif(KELVARA_PROFILE_GENERATE AND KELVARA_PROFILE_USE)
    message(FATAL_ERROR "KELVARA_PROFILE_GENERATE and KELVARA_PROFILE_USE exclude each other")
  elseif(KELVARA_PROFILE_GENERATE)
    # Worker threads update the same counters: atomic updates keep them exact.
    add_compile_options("-fprofile-generate=${KELVARA_PROFILE_GENERATE}"
                        -fprofile-update=atomic
                        "-fprofile-prefix-path=${CMAKE_BINARY_DIR}")
    add_link_options("-fprofile-generate=${KELVARA_PROFILE_GENERATE}")
  elseif(NOT IS_DIRECTORY "${KELVARA_PROFILE_USE}")
    message(WARNING "no profiles in ${KELVARA_PROFILE_USE}; building without them")
  else()
    # Code the training never ran keeps its ordinary optimisation instead of
    # being compiled as cold.
    set(KELVARA_PROFILE_USE_OPTIONS
        "-fprofile-use=${KELVARA_PROFILE_USE}"
        -fprofile-partial-training
        "-fprofile-prefix-path=${CMAKE_BINARY_DIR}"
        -Wno-missing-profile
        -Wno-error=coverage-mismatch)
  endif()
endif()

# Compiles `target` with the training's profiles when a build asks for them.
function(kelvara_profile_guided target)
  if(KELVARA_PROFILE_USE_OPTIONS)
    target_compile_options(${target} PRIVATE ${KELVARA_PROFILE_USE_OPTIONS})
  endif()
endfunction()
