# The Windows packages, from the Windows build (cross-built with
# cmake/mingw-w64-x86_64.cmake, or built on Windows):
#   cpack -G ZIP                       kestal-VERSION-win64.zip, the portable
#                                      zip (in the build folder)
#   cmake --build BUILD --target msi   kestal-VERSION-win64.msi, the installer
#                                      (needs msitools' wixl and msibuild)
#   cmake --build BUILD --target winget
#                                      the winget manifests of that zip, in
#                                      BUILD/winget
# Both packages hold kestal.exe, README.txt, LICENSE.txt and the manual as
# kestal.html; the documents are made by docs.cmake when packaging.
set(KESTAL_WIN_PACKAGE "kestal-${KESTAL_VERSION}-win64")
set(KESTAL_WIN_DOCS "${PROJECT_BINARY_DIR}/windows-docs")
find_program(KESTAL_MANDOC mandoc)

# The zip: kestal.exe and the documents in a folder named like the zip.
install(TARGETS kestal RUNTIME DESTINATION .)
install(CODE "execute_process(COMMAND \"${CMAKE_COMMAND}\" \"-DSOURCE_DIR=${PROJECT_SOURCE_DIR}\"
                \"-DOUT_DIR=${KESTAL_WIN_DOCS}\" \"-DMANDOC=${KESTAL_MANDOC}\"
                -P \"${CMAKE_CURRENT_LIST_DIR}/docs.cmake\" RESULT_VARIABLE rc)
              if(NOT rc EQUAL 0)
                message(FATAL_ERROR \"the Windows documents could not be made\")
              endif()")
install(FILES ${KESTAL_WIN_DOCS}/README.txt ${KESTAL_WIN_DOCS}/LICENSE.txt
              ${KESTAL_WIN_DOCS}/kestal.html
        DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME kestal)
set(CPACK_PACKAGE_VERSION "${KESTAL_VERSION}")
set(CPACK_PACKAGE_VENDOR "the Kestal developers")
set(CPACK_PACKAGE_FILE_NAME "${KESTAL_WIN_PACKAGE}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)

# The installer.
find_program(KESTAL_WIXL wixl)
find_program(KESTAL_MSIBUILD msibuild)
set(msi "${PROJECT_BINARY_DIR}/${KESTAL_WIN_PACKAGE}.msi")
set(here "${CMAKE_CURRENT_LIST_DIR}")
if(KESTAL_WIXL AND KESTAL_MSIBUILD)
  add_custom_command(OUTPUT "${msi}"
    COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DOUT_DIR=${KESTAL_WIN_DOCS} -DMANDOC=${KESTAL_MANDOC} -P "${here}/docs.cmake"
    COMMAND "${CMAKE_COMMAND}" -DKESTAL_EXE=$<TARGET_FILE:kestal> -DDOCS_DIR=${KESTAL_WIN_DOCS}
            -DVERSION=${KESTAL_VERSION} -DWORK_DIR=${PROJECT_BINARY_DIR}/msi
            -DOUTPUT=${msi} -DWIXL=${KESTAL_WIXL} -DMSIBUILD=${KESTAL_MSIBUILD}
            -DSTRIP=${CMAKE_STRIP}
            -P "${here}/msi.cmake"
    DEPENDS kestal "${here}/msi.cmake" "${here}/docs.cmake" "${here}/kestal.wxs.in"
            "${here}/ProductVersion.cmake" "${here}/KESTAL.FIL"
            "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/docs/GUIDE.md"
            "${PROJECT_SOURCE_DIR}/docs/WINDOWS.md" "${PROJECT_SOURCE_DIR}/LICENSE"
            "${PROJECT_SOURCE_DIR}/docs/kestal.1"
    COMMENT "Building the installer ${KESTAL_WIN_PACKAGE}.msi"
    VERBATIM)
  add_custom_target(msi DEPENDS "${msi}")
else()
  add_custom_target(msi
    COMMAND "${CMAKE_COMMAND}" -E echo "The installer needs wixl and msibuild (Debian packages wixl and msitools)"
    COMMAND "${CMAKE_COMMAND}" -E false)
endif()

# The winget manifests of the zip, made from the zip the last cpack made.
set(KESTAL_WINGET_URL_BASE "https://example.org/kestal/releases" CACHE STRING
    "Where the zips are published, one folder per version (for the winget manifests)")
add_custom_target(winget
  COMMAND "${CMAKE_COMMAND}" -DVERSION=${KESTAL_VERSION} -DURL_BASE=${KESTAL_WINGET_URL_BASE}
          -DZIP=${PROJECT_BINARY_DIR}/${KESTAL_WIN_PACKAGE}.zip
          -DOUT_DIR=${PROJECT_BINARY_DIR}/winget -P "${here}/winget.cmake"
  COMMENT "Making the winget manifests of ${KESTAL_WIN_PACKAGE}.zip"
  VERBATIM)
