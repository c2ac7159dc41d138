# Run by cpack after it has installed into its staging tree: gives the
# Debian package its documentation layout.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")
set(src "${CPACK_KESTAL_SOURCE_DIR}")
if(NOT EXISTS "${doc}/LICENSE")
  message(FATAL_ERROR "staging tree not where expected: ${doc}")
endif()

# Compressed as Debian wants it: best compression, no name or time stamp.
function(gzip_into from to)
  execute_process(COMMAND gzip -9nc "${from}" OUTPUT_FILE "${to}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${from}: ${rc}")
  endif()
endfunction()

# The manual page.
set(man "${root}/share/man/man1/kestal.1")
gzip_into("${man}" "${man}.gz")
file(REMOVE "${man}")

# The changelog: its newest entry must be this package's version.
file(STRINGS "${src}/cmake/debian/changelog" head LIMIT_COUNT 1)
if(NOT head MATCHES "^${CPACK_PACKAGE_NAME} \\(([^)]+)\\) ")
  message(FATAL_ERROR "cmake/debian/changelog does not start with an entry: ${head}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL CPACK_KESTAL_DEB_VERSION)
  message(FATAL_ERROR "cmake/debian/changelog's newest entry is ${CMAKE_MATCH_1}; "
                      "add one for ${CPACK_KESTAL_DEB_VERSION}")
endif()
gzip_into("${src}/cmake/debian/changelog" "${doc}/changelog.Debian.gz")

# The copyright file, in Debian's machine-readable form, with the licence
# text of LICENSE indented by one blank (an empty line as " .").
file(READ "${doc}/LICENSE" body)
string(REGEX REPLACE "\n+$" "" body "${body}")
string(REPLACE "\n" "\n " body "${body}")
string(REPLACE "\n \n" "\n .\n" body "${body}")
string(REPLACE "\n \n" "\n .\n" body "${body}")
set(body " ${body}\n")
file(WRITE "${doc}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: kestal

Files: *
Copyright: 2026 the Kestal developers
License: Expat
${body}")
file(REMOVE "${doc}/LICENSE")

# The package is not uploaded to Debian, so there is no bug to close.
set(overrides "${root}/share/lintian/overrides")
file(MAKE_DIRECTORY "${overrides}")
file(WRITE "${overrides}/${CPACK_PACKAGE_NAME}"
"# Not uploaded to Debian: there is no ITP bug for the first entry to close.
${CPACK_PACKAGE_NAME}: initial-upload-closes-no-bugs
")
