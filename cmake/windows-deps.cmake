# The libraries of the Windows build, under the names the Linux build finds
# them by. They come from ZEF_WINDOWS_DEPS (scripts/install-windows-deps
# builds them there) and from the mingw root (zlib); everything is linked
# statically, so the programs and the DLL need only Windows' own DLLs.
set(ZEF_WINDOWS_DEPS ${PROJECT_BINARY_DIR}/deps CACHE PATH
    "Static libraries built by scripts/install-windows-deps")
if(NOT EXISTS ${ZEF_WINDOWS_DEPS}/include/boost/version.hpp)
  message(FATAL_ERROR "No Windows libraries in ${ZEF_WINDOWS_DEPS}: run scripts/install-windows-deps")
endif()

function(zef_windows_library name)
  cmake_parse_arguments(arg "" "FILE" "DEFINITIONS;LINK" ${ARGN})
  if(arg_FILE)
    add_library(${name} STATIC IMPORTED GLOBAL)
    set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${arg_FILE})
  else()
    add_library(${name} INTERFACE IMPORTED GLOBAL)
  endif()
  set_target_properties(${name} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${ZEF_WINDOWS_DEPS}/include
    INTERFACE_COMPILE_DEFINITIONS "${arg_DEFINITIONS}"
    INTERFACE_LINK_LIBRARIES "${arg_LINK}")
endfunction()

# Windows 7 is the oldest system Asio is asked to support.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 NOMINMAX WIN32_LEAN_AND_MEAN
  _POSIX_THREAD_SAFE_FUNCTIONS)
# localtime_r and the other POSIX calls mingw lacks, for every source.
add_compile_options(-include ${PROJECT_SOURCE_DIR}/common/platform/win32/posix_compat.h)
# The runtime libraries are linked in; a 32-bit program starts its threads
# through the posix-thread runtime, also linked in.
add_link_options(-static -static-libgcc -static-libstdc++)

find_package(Threads REQUIRED)
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

zef_windows_library(Boost::headers DEFINITIONS BOOST_ALL_NO_LIB BOOST_CHRONO_HEADER_ONLY
  LINK "ws2_32;mswsock")
zef_windows_library(Boost::thread FILE ${ZEF_WINDOWS_DEPS}/lib/libboost_thread.a
  DEFINITIONS BOOST_THREAD_USE_LIB LINK "Boost::headers;Threads::Threads")
zef_windows_library(Boost::chrono LINK Boost::headers)
zef_windows_library(Boost::regex LINK Boost::headers)
# The code uses std::filesystem; the Linux build links the Boost one only for
# what its headers pull in.
zef_windows_library(Boost::filesystem LINK Boost::headers)
zef_windows_library(EXPAT::EXPAT FILE ${ZEF_WINDOWS_DEPS}/lib/libexpat.a DEFINITIONS XML_STATIC)
zef_windows_library(PkgConfig::MINIZIP FILE ${ZEF_WINDOWS_DEPS}/lib/libminizip.a LINK ZLIB::ZLIB)
zef_windows_library(GTest::gtest FILE ${ZEF_WINDOWS_DEPS}/lib/libgtest.a LINK Threads::Threads)
zef_windows_library(GTest::gtest_main FILE ${ZEF_WINDOWS_DEPS}/lib/libgtest_main.a LINK GTest::gtest)
zef_windows_library(GTest::gmock FILE ${ZEF_WINDOWS_DEPS}/lib/libgmock.a LINK GTest::gtest)

# MD5 from Windows' CNG, the registry and security functions, the debug
# viewer's window messages.
set(ZEF_PLATFORM_LIBRARIES bcrypt advapi32 user32)

# <arpa/inet.h> for the portable sources that parse addresses with inet_aton.
include_directories(SYSTEM ${PROJECT_SOURCE_DIR}/common/platform/win32/include)

# Test programs are listed under Wine when the suite runs (scripts/test-windows
# starts it), not while building.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
include(${PROJECT_SOURCE_DIR}/tests/windows-skipped.cmake)
