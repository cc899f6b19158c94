# The Windows programs in one zip, for whoever puts them on a PC by hand:
#
#   cmake --build build/win-i686 --target zip
#
# writes Kaluna-<version>-win32.zip (win64 in an x86_64 tree) into the build
# tree, holding a folder of that name with Ignis.exe, Tamrin.exe and, where
# this tree builds it, kflash.exe.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_zip_name Kaluna-${PROJECT_VERSION}-win32)
else()
  set(_zip_name Kaluna-${PROJECT_VERSION}-win64)
endif()
set(_zip_programs Ignis Tamrin)
if(TARGET kflash)
  list(APPEND _zip_programs kflash)
endif()
set(_zip_files)
foreach(t ${_zip_programs})
  list(APPEND _zip_files $<TARGET_FILE:${t}>)
endforeach()
set(_zip_stage ${CMAKE_BINARY_DIR}/zip)
set(_zip_file ${CMAKE_BINARY_DIR}/${_zip_name}.zip)
add_custom_command(OUTPUT ${_zip_file}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_zip_stage} ${_zip_file}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_zip_stage}/${_zip_name}
  COMMAND ${CMAKE_COMMAND} -E copy ${_zip_files} ${_zip_stage}/${_zip_name}/
  COMMAND ${CMAKE_COMMAND} -E chdir ${_zip_stage}
          ${CMAKE_COMMAND} -E tar cf ${_zip_file} --format=zip ${_zip_name}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_zip_stage}
  DEPENDS ${_zip_programs}
  COMMENT "Zipping the programs into ${_zip_name}.zip"
  VERBATIM)
add_custom_target(zip DEPENDS ${_zip_file})
