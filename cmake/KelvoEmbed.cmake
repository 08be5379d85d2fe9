# Embeds files into a target as generated C++ sources (see tools/embed_resource.cpp).
#   kelvo_embed(<target> MODE text|rgba NAMESPACE <ns> NAME <name> INPUT <file>)
#   kelvo_embed_assets(<target> NAMESPACE <ns> NAME <name> ROOT <dir>)
function(kelvo_embed target)
  cmake_parse_arguments(ARG "" "MODE;NAMESPACE;NAME;INPUT" "" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded/${ARG_NAME}.cpp")
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/embedded"
    COMMAND embed_resource ${ARG_MODE} ${ARG_NAMESPACE} ${ARG_NAME} "${out}" "${ARG_INPUT}"
    DEPENDS embed_resource "${ARG_INPUT}"
    COMMENT "Embedding ${ARG_INPUT}" VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()

function(kelvo_embed_assets target)
  cmake_parse_arguments(ARG "" "NAMESPACE;NAME;ROOT" "" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${ARG_ROOT}/*")
  list(SORT files)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded/${ARG_NAME}.cpp")
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/embedded"
    COMMAND embed_resource assets ${ARG_NAMESPACE} ${ARG_NAME} "${out}" "${ARG_ROOT}" ${files}
    DEPENDS embed_resource ${files}
    COMMENT "Embedding the assets of ${ARG_ROOT}" VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
