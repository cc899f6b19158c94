# The native tools (kflash, datafile, btlsim) and their manual pages as a
# Debian package. In the native tree:
#
#   cpack -G DEB     writes kaluna-tools_<version>_<arch>.deb here
#
# Its dependencies come from dpkg-shlibdeps (package dpkg-dev): the C and
# C++ runtime libraries with the versions the programs were linked against.
set(CPACK_PACKAGE_NAME kaluna-tools)
set(CPACK_PACKAGE_VENDOR "DRAVIK measuring instruments")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "flash, check and simulate KALUNA instruments over their serial bootloader")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Native command-line tools of the KALUNA firmware loader:\n"
  "kflash flashes one or several instruments through their serial bootloader,\n"
  "as the Windows loader does in an unattended run; datafile reads, relocates,\n"
  "cuts and converts Intel HEX, Motorola S-record and binary files and prints\n"
  "the checksum an instrument reports; btlsim plays an instrument's bootloader\n"
  "on a pseudo terminal, with faults on command, for tests.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "KALUNA firmware tools <firmware-tools@dravik.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)

# The package's copyright file and changelog, where Debian keeps them; the
# changelog packed as Debian packs it (-n: the same bytes from the same text).
include(GNUInstallDirs)
set(kal_doc ${CMAKE_BINARY_DIR}/debian)
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/changelog.in ${kal_doc}/changelog @ONLY)
add_custom_command(OUTPUT ${kal_doc}/changelog.gz
  COMMAND gzip -9 -n -c ${kal_doc}/changelog > ${kal_doc}/changelog.gz
  DEPENDS ${kal_doc}/changelog
  COMMENT "Packing the changelog")
add_custom_target(kaluna_changelog ALL DEPENDS ${kal_doc}/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/copyright ${kal_doc}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_PACKAGE_NAME})

# cmake --install and the package, tried as their users would; not from a
# sanitizer's tree, whose programs need the sanitizer's runtime.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND AND NOT KAL_FUZZ AND NOT KAL_SANITIZE)
  add_test(NAME InstallLayout
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/tools/install_test.py ${CMAKE_BINARY_DIR})
  set_tests_properties(InstallLayout PROPERTIES LABELS plain TIMEOUT 300)
  foreach(part PackageFile PackageInstall)
    add_test(NAME Debian${part}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/tools/package_test.py ${CMAKE_BINARY_DIR} ${part})
  endforeach()
  # Both run cpack in this tree; 77 is a skip (PackageInstall without root).
  set_tests_properties(DebianPackageFile DebianPackageInstall PROPERTIES
                       LABELS plain TIMEOUT 900 RESOURCE_LOCK kal_cpack SKIP_RETURN_CODE 77)
endif()
