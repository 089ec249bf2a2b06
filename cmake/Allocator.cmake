# mimalloc for the programs: the command line `kelvara`, the studio's
# launcher and the benches that measure the studio.
#
# Both run workers on every core that allocate and free many small objects.
# Under glibc's malloc the command line's threads spend markedly more time in
# it than as many one-core processes do, and in the studio a free on the GUI
# thread waits on the lock of the heap a compile thread is allocating from:
# a long document's open and its edits held the GUI thread past the stall
# budget under load. mimalloc keeps a heap per thread. Linked into a program,
# it serves the whole process (the libraries too), while the libraries
# themselves, the tests and every other program keep the system's malloc.
# Sanitizers bring their own malloc, so they rule it out.
find_package(mimalloc 2.0 CONFIG QUIET)
option(KELVARA_ALLOCATOR "Link mimalloc into the kelvara program and the studio" ${mimalloc_FOUND})
set(kelvara_allocator OFF)
if(KELVARA_ALLOCATOR)
  if(KELVARA_SANITIZE OR KELVARA_BUILD_FUZZ)
    message(STATUS "programs: the sanitizers' malloc, not mimalloc")
  elseif(NOT mimalloc_FOUND)
    message(FATAL_ERROR "KELVARA_ALLOCATOR needs mimalloc 2 (Debian: libmimalloc-dev)")
  else()
    set(kelvara_allocator ON)
    message(STATUS "programs: mimalloc ${mimalloc_VERSION}")
    # Kept even where the linker drops libraries the program calls nothing
    # of: mimalloc is used through malloc, which it takes over at load.
    set(CMAKE_LINK_LIBRARY_USING_KELVARA_WHOLE_ALLOCATOR
        "LINKER:--push-state,--no-as-needed" "<LINK_ITEM>" "LINKER:--pop-state")
    set(CMAKE_LINK_LIBRARY_USING_KELVARA_WHOLE_ALLOCATOR_SUPPORTED TRUE)
  endif()
endif()

# Links the chosen allocator into the program `target` (nothing without it).
function(kelvara_link_allocator target)
  if(kelvara_allocator)
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:KELVARA_WHOLE_ALLOCATOR,mimalloc>")
  endif()
endfunction()
