# Pilko on Windows (included by pilko/CMakeLists.txt when cross-building):
# pilko_core with the Win32 platform layer, the COM server pilko_com and
# Pilko.dll, whose type library LTov is compiled from com/ltov.idl by widl.

# The core (its portable sources: pilko/CMakeLists.txt) with the Win32
# platform layer; linked by the tests.
add_library(pilko_core STATIC ${pilko_core_sources}
  platform/code_page_win32.cc
  platform/com_bridge_win32.cc
  platform/file_access_win32.cc
  platform/number_locale_win32.cc
  platform/settings_store_win32.cc
  platform/wide_text_win32.cc)
target_include_directories(pilko_core PUBLIC ${PROJECT_SOURCE_DIR})
# dxflib, built from Debian's source by scripts/install-windows-pilko-deps.
add_library(pilko_dxflib STATIC IMPORTED)
set_target_properties(pilko_dxflib PROPERTIES
  IMPORTED_LOCATION ${ZEF_WINDOWS_DEPS}/lib/libdxflib.a
  INTERFACE_INCLUDE_DIRECTORIES ${ZEF_WINDOWS_DEPS}/include/dxflib)
target_link_libraries(pilko_core PUBLIC pilko_dxflib ole32 oleaut32 uuid advapi32 user32)

# The type library: header, identifiers and the .tlb that pilko.rc embeds.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(widl_target --win64)
else()
  set(widl_target --win32)
endif()
set(ltov_out ${CMAKE_CURRENT_BINARY_DIR}/ltov)
add_custom_command(
  OUTPUT ${ltov_out}/ltov.h ${ltov_out}/ltov.tlb ${ltov_out}/ltov_i.c
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ltov_out}
  COMMAND ${ZEF_MINGW_TRIPLET}-widl ${widl_target} -I${ZEF_WINDOWS_DEPS}/wine-idl
    -L${ZEF_WINDOWS_DEPS}/tlb -h -H ${ltov_out}/ltov.h -t -T ${ltov_out}/ltov.tlb
    -u -U ${ltov_out}/ltov_i.c ${CMAKE_CURRENT_SOURCE_DIR}/com/ltov.idl
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/com/ltov.idl
  COMMENT "Compiling the type library LTov")
add_custom_target(pilko_ltov DEPENDS ${ltov_out}/ltov.h ${ltov_out}/ltov.tlb)

# clsTov's COM object and the registry entries; linked by the DLL and tests.
add_library(pilko_com STATIC com/com_tov.cc com/registration.cc ${ltov_out}/ltov_i.c)
target_include_directories(pilko_com PUBLIC ${ltov_out})
target_link_libraries(pilko_com PUBLIC pilko_core)
add_dependencies(pilko_com pilko_ltov)

# The calculator window (Win32; the Linux build's is Qt).
add_library(pilko_form STATIC win32/tov_form.cc win32/form_opener.cc)
target_link_libraries(pilko_form PUBLIC pilko_core comctl32 gdi32 user32)

# Pilko.dll: exactly the four entry points (Pilko.def).
add_library(pilko_dll SHARED com/server_entry.cc com/pilko.rc com/Pilko.def)
set_target_properties(pilko_dll PROPERTIES OUTPUT_NAME Pilko PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set_source_files_properties(com/pilko.rc PROPERTIES OBJECT_DEPENDS ${ltov_out}/ltov.tlb)
target_include_directories(pilko_dll PRIVATE ${ltov_out})
target_link_libraries(pilko_dll PRIVATE pilko_com pilko_form)
# No symbol of the static libraries leaves the DLL. The .def names the
# entry points undecorated; on 32-bit Windows the linker finds them under
# their __stdcall names (DllGetClassObject@12), which is what is wanted.
target_link_options(pilko_dll PRIVATE -Wl,--no-undefined)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  target_link_options(pilko_dll PRIVATE -Wl,--enable-stdcall-fixup)
endif()
