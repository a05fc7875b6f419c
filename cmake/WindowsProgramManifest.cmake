# Gives every Windows program of the project the common manifest (UTF-8 code page, long paths,
# no elevation), unless it carries its own (target property VELMORA_OWN_MANIFEST). Called once
# after every folder is added, so programs added later get it without asking.
function(velmora_add_program_manifests)
  set(PROGRAM_MANIFEST ${PROJECT_SOURCE_DIR}/cmake/windows/program.manifest)
  set(resource ${PROJECT_BINARY_DIR}/program-manifest.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/program.rc.in ${resource} @ONLY)
  set_source_files_properties(${resource} PROPERTIES OBJECT_DEPENDS ${PROGRAM_MANIFEST})

  set(folders ${PROJECT_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(children DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${children})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(own ${target} VELMORA_OWN_MANIFEST)
      if(type STREQUAL "EXECUTABLE" AND NOT own)
        target_sources(${target} PRIVATE ${resource})
      endif()
    endforeach()
  endwhile()
endfunction()
