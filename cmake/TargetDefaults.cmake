# Compiler settings every target of ours shares. Applied per target, never directory-wide.
function(apply_target_defaults target)
  target_compile_features(${target} PUBLIC cxx_std_20)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
      -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual>
    $<$<BOOL:${KELVO_WERROR}>:-Werror>)
  # Our code is mostly glue run once or per call; built for size, the whole executable stays
  # small enough to cost little in each running copy. Hot loops opt back in with
  # optimize_for_speed().
  if(KELVO_OPTIMIZE_FOR_SIZE)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-Os>)
  endif()
  # Newer GLib/GTK API than Debian 12 ships is a compile warning, not a silent dependency.
  target_compile_definitions(${target} PRIVATE
    GLIB_VERSION_MIN_REQUIRED=GLIB_VERSION_2_74 GLIB_VERSION_MAX_ALLOWED=GLIB_VERSION_2_74
    GDK_VERSION_MIN_REQUIRED=GDK_VERSION_3_24 GDK_VERSION_MAX_ALLOWED=GDK_VERSION_3_24)
  if(KELVO_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# The few sources whose loops are hot (decoding, scanning large payloads, parsing URLs) keep
# the build type's optimisation for speed.
function(optimize_for_speed)
  if(KELVO_OPTIMIZE_FOR_SIZE)
    set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTIES
      COMPILE_OPTIONS "$<$<CONFIG:Release>:-O3>;$<$<CONFIG:RelWithDebInfo>:-O2>")
  endif()
endfunction()
