# The Windows ProductVersion of each version text (cmake -P): the letter
# becomes the third number, so that a later letter is a later version;
# texts that cannot map are refused.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/windows/ProductVersion.cmake)
foreach(pair "2.1s=2.1.19" "2.1=2.1.0" "2.1a=2.1.1" "2.1z=2.1.26" "3.0t=3.0.20" "10.12b=10.12.2"
             "255.255z=255.255.26")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 text)
  list(GET pair 1 want)
  kestal_win_product_version("${text}" got)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "\"${text}\" gives ${got}, not ${want}")
  endif()
endforeach()
# The refusals, each in a cmake of its own (a refusal ends the script).
foreach(bad "2.1S" "2.1ss" "2" "v2.1" "2.1-s" "256.1" "2.256a" "")
  execute_process(COMMAND "${CMAKE_COMMAND}" -DTEXT=${bad}
                          -P ${CMAKE_CURRENT_LIST_DIR}/product_version_one.cmake
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(rc EQUAL 0)
    message(FATAL_ERROR "\"${bad}\" was not refused")
  endif()
endforeach()
