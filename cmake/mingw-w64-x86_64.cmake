# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (package
# g++-mingw-w64-x86-64). The posix thread model gives std::thread and
# std::mutex; its runtime is linked statically into ORNI415DLL.dll.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ORNI_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORNI_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORNI_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${ORNI_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ORNI_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Test programs run under Wine when ctest runs them.
find_program(ORNI_WINE NAMES wine wine64)
if(ORNI_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ORNI_WINE})
endif()
