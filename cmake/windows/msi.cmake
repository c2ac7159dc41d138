# Builds the Windows installer OUTPUT from KESTAL_EXE and the documents in
# DOCS_DIR (made by docs.cmake), for the version text VERSION, working in
# WORK_DIR. Run with cmake -P (the target msi of the Windows build does;
# the installer tests make an older one with it). WIXL and MSIBUILD name
# msitools' programs; STRIP, when set, strips the installed kestal.exe.
#
# wixl makes the package from kestal.wxs.in. What wixl cannot write,
# msibuild adds to the finished database:
# - the Environment table row that adds the install folder to the user's
#   PATH (HKCU\Environment) and takes it out again on removal, with the
#   actions WriteEnvironmentStrings and RemoveEnvironmentStrings;
# - the action that sets the schedule's folder to %USERPROFILE%\Kestal
#   unless SCHEDULEDIR is given (wixl has no directory actions);
# - the condition that keeps the logon feature in an upgrade of an install
#   that has it (wixl writes no Condition table);
# - NeverOverwrite and Permanent on the starter schedule's component (wixl
#   ignores both): an existing KESTAL.FIL is never replaced, and the one
#   installed is never removed, since it becomes the user's schedule.
foreach(var KESTAL_EXE DOCS_DIR VERSION WORK_DIR OUTPUT WIXL MSIBUILD)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "msi.cmake: ${var} not set")
  endif()
endforeach()
include("${CMAKE_CURRENT_LIST_DIR}/ProductVersion.cmake")
kestal_win_product_version("${VERSION}" KESTAL_WIN_PRODUCT_VERSION)
set(KESTAL_VERSION "${VERSION}")

# wixl finds the files by names relative to the .wxs file's folder.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(COPY "${KESTAL_EXE}" DESTINATION "${WORK_DIR}")
if(STRIP)
  execute_process(COMMAND "${STRIP}" "${WORK_DIR}/kestal.exe" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${STRIP} kestal.exe failed (${rc})")
  endif()
endif()
foreach(name README.txt LICENSE.txt kestal.html KESTAL.FIL)
  file(COPY "${DOCS_DIR}/${name}" DESTINATION "${WORK_DIR}")
endforeach()
configure_file("${CMAKE_CURRENT_LIST_DIR}/kestal.wxs.in" "${WORK_DIR}/kestal.wxs" @ONLY)

# (The commands are written out, not passed through a function: a list
# would split the PATH value at its semicolon.)
macro(check prog)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${prog} failed (${rc}):\n${out}")
  endif()
endmacro()

set(msi "${WORK_DIR}/kestal.msi")
execute_process(COMMAND "${WIXL}" -a x64 -o "${msi}" kestal.wxs WORKING_DIRECTORY "${WORK_DIR}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
check(wixl)

set(q "`")
execute_process(COMMAND "${MSIBUILD}" "${msi}"
  -q "CREATE TABLE ${q}Environment${q} (${q}Environment${q} CHAR(72) NOT NULL, ${q}Name${q} CHAR(255) NOT NULL LOCALIZABLE, ${q}Value${q} CHAR(255) LOCALIZABLE, ${q}Component_${q} CHAR(72) NOT NULL PRIMARY KEY ${q}Environment${q})"
  # "=-": set at install, removed at removal; "[~];" appends to what PATH holds.
  -q "INSERT INTO ${q}Environment${q} (${q}Environment${q}, ${q}Name${q}, ${q}Value${q}, ${q}Component_${q}) VALUES ('PathKestal', '=-PATH', '[~];[INSTALLDIR]', 'Program')"
  -q "INSERT INTO ${q}InstallExecuteSequence${q} (${q}Action${q}, ${q}Sequence${q}) VALUES ('RemoveEnvironmentStrings', 3300)"
  -q "INSERT INTO ${q}InstallExecuteSequence${q} (${q}Action${q}, ${q}Sequence${q}) VALUES ('WriteEnvironmentStrings', 5200)"
  # Type 51: sets a property (here a directory's) from a formatted text,
  # before CostFinalize resolves the folders.
  -q "INSERT INTO ${q}CustomAction${q} (${q}Action${q}, ${q}Type${q}, ${q}Source${q}, ${q}Target${q}) VALUES ('SetScheduleDir', 51, 'SCHEDULEDIR', '[%USERPROFILE]\\Kestal\\')"
  -q "INSERT INTO ${q}InstallExecuteSequence${q} (${q}Action${q}, ${q}Condition${q}, ${q}Sequence${q}) VALUES ('SetScheduleDir', 'NOT SCHEDULEDIR', 750)"
  -q "INSERT INTO ${q}InstallUISequence${q} (${q}Action${q}, ${q}Condition${q}, ${q}Sequence${q}) VALUES ('SetScheduleDir', 'NOT SCHEDULEDIR', 750)"
  # The logon feature on by default where an earlier install has it.
  -q "CREATE TABLE ${q}Condition${q} (${q}Feature_${q} CHAR(38) NOT NULL, ${q}Level${q} SHORT NOT NULL, ${q}Condition${q} CHAR(255) PRIMARY KEY ${q}Feature_${q}, ${q}Level${q})"
  -q "INSERT INTO ${q}Condition${q} (${q}Feature_${q}, ${q}Level${q}, ${q}Condition${q}) VALUES ('Logon', 1, 'KESTAL_LOGON_INSTALLED')"
  # msidbComponentAttributesPermanent (16) + NeverOverwrite (128).
  -q "UPDATE ${q}Component${q} SET ${q}Attributes${q} = 144 WHERE ${q}Component${q} = 'Schedule'"
  WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
check(msibuild)

file(RENAME "${msi}" "${OUTPUT}")
message(STATUS "Made ${OUTPUT} (ProductVersion ${KESTAL_WIN_PRODUCT_VERSION})")
