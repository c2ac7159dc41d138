# Maps TEXT (cmake -P); fails when it cannot be mapped.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/windows/ProductVersion.cmake)
kestal_win_product_version("${TEXT}" got)
message(STATUS "${TEXT} -> ${got}")
