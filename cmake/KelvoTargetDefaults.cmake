# Compiler settings every target of ours shares. Applied per target, never directory-wide.
function(kelvo_target_defaults target)
  target_compile_features(${target} PUBLIC cxx_std_20)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
      -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual>
    $<$<BOOL:${KELVO_WERROR}>:-Werror>)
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
