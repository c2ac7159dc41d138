# The Windows installer's ProductVersion, made from the program's version
# text. This is the one place that maps the two.
#
# Windows takes only numbers, major.minor.build (at most 255.255.65535),
# and compares them to decide what an upgrade replaces. Kestal's versions
# are a major and a minor number with an optional letter: the letter
# becomes the third number, a = 1 to z = 26, none = 0. So "2.1s" gives
# 2.1.19, "2.1" gives 2.1.0, and "2.1t" (2.1.20) replaces "2.1s".
function(kestal_win_product_version version out)
  if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)([a-z]?)$")
    message(FATAL_ERROR "version \"${version}\" is not MAJOR.MINOR with an optional letter a-z")
  endif()
  set(major ${CMAKE_MATCH_1})
  set(minor ${CMAKE_MATCH_2})
  set(build 0)
  if(CMAKE_MATCH_3)
    string(FIND "abcdefghijklmnopqrstuvwxyz" "${CMAKE_MATCH_3}" index)
    math(EXPR build "${index} + 1")
  endif()
  if(major GREATER 255 OR minor GREATER 255)
    message(FATAL_ERROR "version \"${version}\": Windows allows at most 255 for major and minor")
  endif()
  set(${out} "${major}.${minor}.${build}" PARENT_SCOPE)
endfunction()
