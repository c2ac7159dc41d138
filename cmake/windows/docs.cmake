# Makes the documents of the Windows packages in OUT_DIR, from the
# repository at SOURCE_DIR: README.txt (the README, the user guide and the
# Windows notes, one after the other) and LICENSE.txt with CR LF line ends
# (so that every Notepad shows their lines), the manual page as kestal.html
# (rendered with mandoc, named by MANDOC) and the starter schedule
# KESTAL.FIL (CR LF). Run with cmake -P; the zip and the MSI both use it.
foreach(var SOURCE_DIR OUT_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "docs.cmake: ${var} not set")
  endif()
endforeach()
if(NOT MANDOC)
  message(FATAL_ERROR "The Windows packages include the manual as HTML, rendered with mandoc: install it (Debian package mandoc) and configure again")
endif()
file(MAKE_DIRECTORY "${OUT_DIR}")

function(crlf_copy to)
  set(text "")
  foreach(from IN LISTS ARGN)
    file(READ "${from}" part)
    if(NOT text STREQUAL "")
      string(APPEND text "\n")
    endif()
    string(APPEND text "${part}")
  endforeach()
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${to}.tmp" "${text}")
  file(RENAME "${to}.tmp" "${to}")
endfunction()

crlf_copy("${OUT_DIR}/README.txt" "${SOURCE_DIR}/README.md" "${SOURCE_DIR}/docs/GUIDE.md"
          "${SOURCE_DIR}/docs/WINDOWS.md")
crlf_copy("${OUT_DIR}/LICENSE.txt" "${SOURCE_DIR}/LICENSE")
crlf_copy("${OUT_DIR}/KESTAL.FIL" "${SOURCE_DIR}/cmake/windows/KESTAL.FIL")
execute_process(COMMAND "${MANDOC}" -T html "${SOURCE_DIR}/docs/kestal.1"
                OUTPUT_FILE "${OUT_DIR}/kestal.html.tmp" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "mandoc could not render docs/kestal.1 (${rc})")
endif()
file(RENAME "${OUT_DIR}/kestal.html.tmp" "${OUT_DIR}/kestal.html")
