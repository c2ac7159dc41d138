# Writes the winget manifests of the portable zip ZIP (kestal-VERSION-win64.zip)
# for the version text VERSION into OUT_DIR, laid out as in the winget
# package repository: OUT_DIR/manifests/k/Kestal/Kestal/VERSION/ with the
# version, installer and default-locale files of manifest schema 1.6.0.
# The zip is a portable install: winget unpacks it and puts the command
# alias kestal on PATH. Run with cmake -P (the target winget does).
#
# A release copies the files made from the published zip into
# cmake/windows/winget/, where the repository keeps them; URL_BASE is where
# the zips are published (one folder per version; the cache variable
# KESTAL_WINGET_URL_BASE of the Windows build).
foreach(var VERSION ZIP OUT_DIR)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "winget.cmake: ${var} not set")
  endif()
endforeach()
if(NOT EXISTS "${ZIP}")
  message(FATAL_ERROR "no ${ZIP}: make it first with cpack -G ZIP in the Windows build")
endif()
if(NOT URL_BASE)
  set(URL_BASE "https://example.org/kestal/releases")
endif()

set(id "Kestal.Kestal")
set(schema "1.6.0")
get_filename_component(zip_name "${ZIP}" NAME)
string(REGEX REPLACE "\\.zip$" "" folder "${zip_name}")
file(SHA256 "${ZIP}" sha)
string(TOUPPER "${sha}" sha)

set(dir "${OUT_DIR}/manifests/k/Kestal/Kestal/${VERSION}")
file(REMOVE_RECURSE "${dir}")
file(MAKE_DIRECTORY "${dir}")
set(head "# Made by cmake/windows/winget.cmake from ${zip_name}.\n")

file(WRITE "${dir}/${id}.yaml" "${head}\
# yaml-language-server: $schema=https://aka.ms/winget-manifest.version.${schema}.schema.json
PackageIdentifier: ${id}
PackageVersion: ${VERSION}
DefaultLocale: en-US
ManifestType: version
ManifestVersion: ${schema}
")

file(WRITE "${dir}/${id}.installer.yaml" "${head}\
# yaml-language-server: $schema=https://aka.ms/winget-manifest.installer.${schema}.schema.json
PackageIdentifier: ${id}
PackageVersion: ${VERSION}
InstallerType: zip
NestedInstallerType: portable
NestedInstallerFiles:
- RelativeFilePath: ${folder}\\kestal.exe
  PortableCommandAlias: kestal
MinimumOSVersion: 6.1.0.0
Installers:
- Architecture: x64
  InstallerUrl: ${URL_BASE}/${VERSION}/${zip_name}
  InstallerSha256: ${sha}
ManifestType: installer
ManifestVersion: ${schema}
")

file(WRITE "${dir}/${id}.locale.en-US.yaml" "${head}\
# yaml-language-server: $schema=https://aka.ms/winget-manifest.defaultLocale.${schema}.schema.json
PackageIdentifier: ${id}
PackageVersion: ${VERSION}
PackageLocale: en-US
Publisher: the Kestal developers
PackageName: Kestal
License: MIT
ShortDescription: Runs the commands of a schedule every so many days, at boot or logon.
Description: |-
  Kestal keeps a small schedule of maintenance commands, such as a backup
  every 7 days or a disk check every 30, in one text file. Run at logon, it
  shows which commands are due, asks for each whether to run it now, skip it
  or reset its date, starts the ones accepted and writes today's date over
  the entry's date in place.
Moniker: kestal
Tags:
- scheduler
- logon
- maintenance
ManifestType: defaultLocale
ManifestVersion: ${schema}
")
message(STATUS "Made the winget manifests in ${dir}")
