# The minisign public key that installers must be signed with (KELVO_UPDATE_PUBLIC_KEY): the
# base64 line of the .pub file that `minisign -G` writes. It is checked when the build is
# configured, so a build never carries something that is no key; the shell checks it once
# more at start-up with the same rules as minisign (42 bytes: "Ed", key id, Ed25519 key).

# kelvo_update_key_problem(<key> <out-var>): sets <out-var> to why <key> is no minisign
# public key, or to "" when it is one.
function(kelvo_update_key_problem key out)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${key}" length)
  math(EXPR groups "${length} % 4")
  if(NOT key MATCHES "^[A-Za-z0-9+/]+=?=?$" OR NOT groups EQUAL 0)
    set(${out} "not base64" PARENT_SCOPE)
    return()
  endif()
  set(padding_length 0)
  if(key MATCHES "(=+)$")
    string(LENGTH "${CMAKE_MATCH_1}" padding_length)
  endif()
  math(EXPR bytes "${length} / 4 * 3 - ${padding_length}")
  if(NOT bytes EQUAL 42)
    set(${out} "wrong length: it decodes to ${bytes} bytes, a key is 42" PARENT_SCOPE)
    return()
  endif()
  # The first two bytes name the algorithm; minisign's keys are "Ed" (Ed25519).
  foreach(i 0 1 2)
    string(SUBSTRING "${key}" ${i} 1 char)
    string(FIND "${alphabet}" "${char}" value${i})
  endforeach()
  math(EXPR first "(${value0} << 2) | (${value1} >> 4)")
  math(EXPR second "((${value1} & 15) << 4) | (${value2} >> 2)")
  if(NOT first EQUAL 69 OR NOT second EQUAL 100)
    math(EXPR first_hex "${first}" OUTPUT_FORMAT HEXADECIMAL)
    math(EXPR second_hex "${second}" OUTPUT_FORMAT HEXADECIMAL)
    set(${out} "wrong algorithm: its first bytes are ${first_hex} ${second_hex}, not \"Ed\""
        PARENT_SCOPE)
    return()
  endif()
  set(${out} "" PARENT_SCOPE)
endfunction()

# kelvo_checked_update_key(<key> <out-var>): <key> without surrounding white space, or a
# configure error that says what is wrong with it. An empty key stays empty (no key).
function(kelvo_checked_update_key key out)
  string(STRIP "${key}" key)
  if(NOT key STREQUAL "")
    kelvo_update_key_problem("${key}" problem)
    if(problem)
      message(FATAL_ERROR "KELVO_UPDATE_PUBLIC_KEY is not a minisign public key (${problem}). "
              "Give the second line of the .pub file that `minisign -G` writes, or leave it empty.")
    endif()
  endif()
  set(${out} "${key}" PARENT_SCOPE)
endfunction()
