# Helpers shared by the folders.

# kal_windows_program(TARGET SOURCES...): a 32-bit GUI program that must import
# only Windows system DLLs.
function(kal_windows_program target)
  add_executable(${target} WIN32 ${ARGN})
  target_link_options(${target} PRIVATE -mwindows -static)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()
