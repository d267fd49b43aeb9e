# Shared part of the mingw-w64 toolchain files: Debian's posix-thread
# compilers for ZEF_MINGW_TRIPLET, libraries and headers from the mingw root
# only, and programs run through Wine when CMake or CTest has to start one.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${ZEF_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZEF_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZEF_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZEF_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The test programs are listed and run under Wine (the prefix and the server
# come from the environment, see scripts/wine-env).
find_program(ZEF_WINE_PROGRAM NAMES wine)
if(ZEF_WINE_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZEF_WINE_PROGRAM})
endif()
