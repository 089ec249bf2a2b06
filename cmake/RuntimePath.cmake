# The programs and the studio library find the libraries of this tree through
# a RUNPATH relative to their own file, and they carry the same one in the
# build tree and once installed: it is linked in as it will be installed.
#
# A build RUNPATH that install rewrites in place is given a trailing separator
# by CMake (room for the rewrite), and that empty entry makes the loader search
# the current folder: a program started in a folder holding a file named like
# one of its libraries would load that file. Linking the final RUNPATH leaves
# nothing to rewrite, hence no padding, and no absolute build path either.
#
# `build_dir` and `install_dir` are the folders the target lands in, relative
# to the build tree and to the install prefix; the libraries are in lib/ of
# the build tree and in CMAKE_INSTALL_LIBDIR once installed.
function(kelvara_runtime_path target build_dir install_dir)
  set(entries "")
  foreach(pair IN ITEMS "${build_dir}|lib" "${install_dir}|${CMAKE_INSTALL_LIBDIR}")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 from)
    list(GET pair 1 to)
    if(IS_ABSOLUTE "${to}")
      set(entry "${to}")
    else()
      # Both relative to one made-up root, so only the two folders count.
      file(RELATIVE_PATH rel "/root/${from}" "/root/${to}")
      if(rel STREQUAL "")
        set(entry "$ORIGIN")
      else()
        set(entry "$ORIGIN/${rel}")
      endif()
    endif()
    list(APPEND entries "${entry}")
  endforeach()
  list(REMOVE_DUPLICATES entries)
  set_target_properties(${target} PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "${entries}")
endfunction()
