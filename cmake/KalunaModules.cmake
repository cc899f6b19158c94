# Helpers shared by the folders.

# kal_windows_program(TARGET SOURCES...): a 32-bit GUI program that must import
# only Windows system DLLs.
function(kal_windows_program target)
  add_executable(${target} WIN32 ${ARGN})
  target_link_options(${target} PRIVATE -mwindows -static)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()

# kal_install_tool(TARGET): the native tool into bin and its manual page,
# docs/man/TARGET.1, into section 1, compressed as Debian keeps manual pages.
function(kal_install_tool target)
  include(GNUInstallDirs)
  set(page ${CMAKE_SOURCE_DIR}/docs/man/${target}.1)
  set(packed ${CMAKE_BINARY_DIR}/man/${target}.1.gz)
  # -n: no name or time stamp inside, so an unchanged page packs the same.
  add_custom_command(OUTPUT ${packed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND gzip -9 -n -c ${page} > ${packed}
    DEPENDS ${page}
    COMMENT "Packing the manual page ${target}.1")
  add_custom_target(${target}_man ALL DEPENDS ${packed})
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${packed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
