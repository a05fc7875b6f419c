# Fails when a source file includes a layer above its own, so the layering the folders show
# stays true. Run with: cmake -DROOT=<tree> -P CheckLayers.cmake
#
# Layers, lowest first; a file may include its own layer and any below it:
#   platform < client_log < src/core < src/client
#   < src/commands < src/app < src/shell
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<tree> -P CheckLayers.cmake")
endif()

set(layer_platform 0)
set(layer_client_log 1)
set(layer_core 2)
set(layer_client 3)
set(layer_commands 4)
set(layer_app 5)
set(layer_shell 6)

# The layer a project path (as written in an include) belongs to, or "" for anything else.
function(layer_of path out)
  if(path MATCHES "^platform/")
    set(${out} platform PARENT_SCOPE)
  elseif(path MATCHES "^client_log/")
    set(${out} client_log PARENT_SCOPE)
  elseif(path MATCHES "^src/(core|client|commands|app|shell)/")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  elseif(path MATCHES "^src/")
    set(${out} unplaced PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE sources RELATIVE ${ROOT}
     ${ROOT}/platform/*.h ${ROOT}/platform/*.cpp ${ROOT}/client_log/*.h ${ROOT}/client_log/*.cpp
     ${ROOT}/src/*.h ${ROOT}/src/*.cpp)
set(violations "")
foreach(source IN LISTS sources)
  layer_of(${source} own)
  if(own STREQUAL "unplaced")
    string(APPEND violations "  ${source}: not in a layer folder\n")
    continue()
  endif()
  file(STRINGS ${ROOT}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" included "${line}")
    layer_of(${included} theirs)
    if(theirs STREQUAL "" OR theirs STREQUAL own)
      continue()
    endif()
    if(theirs STREQUAL "unplaced" OR layer_${theirs} GREATER layer_${own})
      string(APPEND violations "  ${source}: includes ${included} (${theirs} is above ${own})\n")
    endif()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "Includes that run upward:\n${violations}")
endif()
list(LENGTH sources checked)
message(STATUS "layering holds in ${checked} files")
