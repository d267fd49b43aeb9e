// Between the component's late-bound objects (Dispatch, Variant) and real
// COM automation (IDispatch, VARIANT). Windows build only.
//
//   export_object:  a Dispatch as an IDispatch, so that COM clients call its
//                   members by name (LTov.DxfDrawing, its utility, sets and
//                   entities; a test's fake drawing);
//   import_object:  a client's IDispatch as a Dispatch, so that clsTov calls
//                   the CAD program's drawing by member name.
// Wrapping a wrapper gives back the object inside, so objects that travel
// out and back do not pile up layers.
//
// Automation errors become EXCEPINFO records and IErrorInfo objects; their
// numbers become result codes as script hosts read them back: run-time
// error numbers (below 65536) in the control facility (800A....), others
// as they are.
#pragma once

#include <oaidl.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "pilko/platform/dispatch.h"
#include "pilko/platform/variant.h"

namespace qz::pilko::platform {

// A new reference to `object` as an IDispatch; null for null. May throw
// std::bad_alloc.
IDispatch* export_object(Dispatch* object);
// A new reference to `object` as a Dispatch; null for null.
Dispatch* import_object(IDispatch* object);

// VARIANT (by reference or not) to Variant. False for types that have no
// counterpart (the caller answers DISP_E_TYPEMISMATCH).
bool from_variant(const VARIANT& in, Variant* out);
// Variant to a VARIANT the caller owns (VariantClear). False when out of
// memory.
bool to_variant(const Variant& in, VARIANT* out);

// The result code that carries automation error `number`.
HRESULT result_of_error(int32_t number);
// The error number a script host reads from a failed call's EXCEPINFO.
int32_t error_number_of(const EXCEPINFO& info);

// Records the error for the calling thread through the standard error-info
// interfaces (GetErrorInfo) and returns its result code. `iid` is the
// interface whose method failed.
HRESULT raise_error_info(const Exception_Info& error, REFIID iid);
// Fills `info` (may be null) with the error.
void fill_exception(const Exception_Info& error, EXCEPINFO* info);

// IDispatch::Invoke onto a Dispatch's invoke by member name: arguments
// converted (by-reference ones written back), errors as EXCEPINFO.
HRESULT invoke_by_name(Dispatch* target, std::string_view name, WORD flags, DISPPARAMS* params,
                       VARIANT* result, EXCEPINFO* exception, UINT* argument_error);

}  // namespace qz::pilko::platform
