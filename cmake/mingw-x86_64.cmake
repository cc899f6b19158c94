# The same sources as 64-bit Windows programs: what the Wine tests run on
# machines that cannot run 32-bit code (wine32 needs i386 user space), and a
# check everywhere that the shared sources stay right for 64-bit Windows.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_prefix x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
