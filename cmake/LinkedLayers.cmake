# kelvara_link_layers(MAP_PREFIX OBJECT_PREFIX LINKED_PREFIX AGGREGATE NAME...):
# for each layer or module NAME whose object library <OBJECT_PREFIX><NAME>
# exists (with "/" spelled "_"), a shared library <LINKED_PREFIX><NAME> of its
# objects that links the shared libraries of the names its map entry lets it
# use (<MAP_PREFIX>_<NAME>_USES, as kelvara_read_map sets them) and nothing
# else of the tree, with --no-undefined: a call into a layer the map does not
# let it use, declared by hand without the include the checker would refuse,
# fails to link, as an upward include fails to compile. AGGREGATE, part of
# the default build, builds them all. Only the KELVARA_LINK_LAYERS
# configuration makes these; the shipped build keeps one library per tree.
function(kelvara_link_layers map_prefix object_prefix linked_prefix aggregate)
  add_custom_target(${aggregate} ALL)
  foreach(name IN LISTS ARGN)
    string(REPLACE "/" "_" key "${name}")
    if(NOT TARGET ${object_prefix}${key})
      continue()
    endif()
    get_target_property(type ${object_prefix}${key} TYPE)
    if(NOT type STREQUAL "OBJECT_LIBRARY")
      continue()
    endif()
    set(linked ${linked_prefix}${key})
    add_library(${linked} SHARED EXCLUDE_FROM_ALL)
    # The objects of a directly linked object library, with its usage
    # requirements (third-party libraries included); those of the layers it
    # uses come only from their own shared libraries below.
    target_link_libraries(${linked} PRIVATE ${object_prefix}${key})
    foreach(used IN LISTS ${map_prefix}_${key}_USES)
      string(REPLACE "/" "_" used_key "${used}")
      if(TARGET ${linked_prefix}${used_key})
        target_link_libraries(${linked} PRIVATE ${linked_prefix}${used_key})
      endif()
    endforeach()
    target_link_options(${linked} PRIVATE "LINKER:--no-undefined")
    set_target_properties(${linked} PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/linked-layers")
    add_dependencies(${aggregate} ${linked})
  endforeach()
endfunction()
