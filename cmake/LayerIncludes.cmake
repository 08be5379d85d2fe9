# Which folders each layer's code may include. Every layer gets an include root of its own in
# the build tree, holding links to its own folder and to those of the layers below it and
# nothing else, so `#include "commands/…"` in webapp/core is a compile error ("No such file
# or directory"), while every include keeps its spelling from the project root.
#
# The map, bottom up: a layer sees its folders and everything its BELOW layers see.
set(LAYER_MAP
  "base|webapp/base|"
  "url|webapp/url|base"
  "core|webapp/core|url"
  "gtk|webapp/gtk|core"
  "webext|webapp/webext|core"
  "tools|tools|core"
  "commands|commands|core"
  "bridge|bridge|core"
  "icons|icons|core"
  "app|app|commands,bridge,icons,gtk")

set(LAYER_INCLUDE_ROOTS "${CMAKE_BINARY_DIR}/include-roots")

# Works out every layer's folders (LAYER_FOLDERS_<layer>) and writes its include root.
function(_layer_build_roots)
  foreach(entry IN LISTS LAYER_MAP)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 layer)
    list(GET fields 1 own)
    list(GET fields 2 below)
    string(REPLACE "," ";" below "${below}")
    set(folders ${own})
    foreach(lower IN LISTS below)
      if(NOT DEFINED folders_${lower})
        message(FATAL_ERROR "layer ${layer}: the layer below it, ${lower}, must come first")
      endif()
      list(APPEND folders ${folders_${lower}})
    endforeach()
    list(REMOVE_DUPLICATES folders)
    set(folders_${layer} ${folders})
    set(LAYER_FOLDERS_${layer} ${folders} PARENT_SCOPE)
    set(LAYER_OWN_${layer} ${own} PARENT_SCOPE)
    list(APPEND layers ${layer})

    # A root made by an earlier map may hold links the map no longer gives: start it afresh
    # when its list differs.
    set(root "${LAYER_INCLUDE_ROOTS}/${layer}")
    set(stamp "${root}.folders")
    set(previous "")
    if(EXISTS "${stamp}")
      file(READ "${stamp}" previous)
    endif()
    if(NOT previous STREQUAL "${folders}" OR NOT IS_DIRECTORY "${root}")
      file(REMOVE_RECURSE "${root}")
      foreach(folder IN LISTS folders)
        get_filename_component(parent "${root}/${folder}" DIRECTORY)
        file(MAKE_DIRECTORY "${parent}")
        file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${folder}" "${root}/${folder}" SYMBOLIC)
      endforeach()
      file(WRITE "${stamp}" "${folders}")
    endif()
  endforeach()
  set(LAYERS ${layers} PARENT_SCOPE)
endfunction()
_layer_build_roots()

# layer_include_root(<target> <layer> [PUBLIC|PRIVATE]): the target's sources see the layer's
# include root only (PUBLIC by default, so targets above get it too; it holds nothing they
# may not see).
function(layer_include_root target layer)
  if(NOT DEFINED LAYER_FOLDERS_${layer})
    message(FATAL_ERROR "layer_include_root(${target}): no layer named ${layer}")
  endif()
  set(scope PUBLIC)
  if(ARGC GREATER 2)
    set(scope ${ARGV2})
  endif()
  target_include_directories(${target} ${scope} "${LAYER_INCLUDE_ROOTS}/${layer}")
  set_property(GLOBAL APPEND PROPERTY LAYER_TARGETS_${layer} ${target})
endfunction()
