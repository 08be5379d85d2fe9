# cmake -DKEY=<key> -P check_update_key.cmake: the configure-time check alone.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/KelvoUpdateKey.cmake)
kelvo_checked_update_key("${KEY}" checked)
message(STATUS "key ok")
