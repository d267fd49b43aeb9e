// clsTov as a real COM object: the dual interface _clsTov of the type
// library LTov (ltov.idl), whose methods and dispatch slots both lead to
// the one clsTov inside. Windows build only.
//
// Errors are raised through the standard error-info interfaces
// (ISupportErrorInfo, SetErrorInfo) for vtable calls and as EXCEPINFO for
// late-bound ones, with the same number, source and description.
#pragma once

#include <windows.h>

namespace qz::pilko::com {

// A new instance as interface `iid` in *out.
HRESULT create_tov(REFIID iid, void** out);

// The module's own path (the server that is registered), UTF-16.
const wchar_t* module_path();
void set_module(HMODULE module);
HMODULE module();

}  // namespace qz::pilko::com
