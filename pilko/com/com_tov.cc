/*
 * Wraps one clsTov in a reference-counted COM object that exposes the dual interface _clsTov and
 * ISupportErrorInfo. Vtable methods call clsTov directly through guarded, which clears earlier
 * error info, runs the body and maps exceptions to an HRESULT with an error-info record. Text
 * results pass through text_result, which converts UTF-8 to a BSTR. Late-bound calls map a name to
 * dispatch id index + 1 in GetIDsOfNames, and Invoke turns that id back into the member name for
 * platform::invoke_by_name. The module handle and path set by set_module are shared globals that
 * GetTypeInfo uses to load the type library.
 */
#include "pilko/com/com_tov.h"

#include <atomic>
#include <exception>
#include <new>
#include <string>

#include "ltov.h"
#include "pilko/cls_tov.h"
#include "pilko/ltov_ids.h"
#include "pilko/platform/automation_error.h"
#include "pilko/platform/com_bridge_win32.h"
#include "pilko/platform/wide_text.h"

namespace qz::pilko::com {
namespace {

using platform::Exception_Info;

HMODULE g_module = nullptr;
// Holds twice MAX_PATH wide characters; GetModuleFileNameW truncates a longer path, and the buffer
// stays empty until set_module runs.
wchar_t g_module_path[MAX_PATH * 2] = L"";

BSTR to_bstr(const std::string& utf8) {
  const std::wstring wide = platform::to_wide(utf8);
  // The length is passed explicitly, so embedded nulls survive. A null return means allocation
  // failed, which the callers check.
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

std::string from_bstr(BSTR text) {
  // A null BSTR counts as an empty string, so it becomes "" rather than an error.
  if (text == nullptr) return {};
  return platform::to_utf8(std::wstring_view(text, SysStringLen(text)));
}

// Case folding covers ASCII only, and both strings must end at the same position: "funadd" matches
// "FunAdd" but "FunAddX" does not.
bool same_ignoring_case(const std::string& a, const char* b) {
  size_t k = 0;
  for (; k < a.size() && b[k] != '\0'; ++k) {
    char x = a[k], y = b[k];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return k == a.size() && b[k] == '\0';
}

constexpr size_t k_member_count = sizeof(clsTov::k_members) / sizeof(clsTov::k_members[0]);

class Com_Tov final : public _clsTov, public ISupportErrorInfo {
 public:
  // clsTov::create hands over one reference, which the destructor releases.
  Com_Tov() : tov_(clsTov::create()) {}

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // IUnknown and IDispatch both return the _clsTov pointer, so every query for them yields the
    // same identity pointer.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
        IsEqualIID(iid, IID__clsTov)) {
      *out = static_cast<_clsTov*>(this);
    } else if (IsEqualIID(iid, IID_ISupportErrorInfo)) {
      *out = static_cast<ISupportErrorInfo*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    // The returned pointer gets its own reference, as every successful QueryInterface must
    // provide.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    // The destructor is private, so Release is the only way an instance is destroyed.
    if (left == 0) delete this;
    return left;
  }

  // ISupportErrorInfo
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override {
    return IsEqualIID(iid, IID__clsTov) ? S_OK : S_FALSE;
  }

  // IDispatch: by dispatch id onto clsTov's members by name.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    ITypeLib* library = nullptr;
    // Loads the type library from this module's file on every call, without registering it, and
    // returns the type description of _clsTov.
    HRESULT hr = LoadTypeLibEx(module_path(), REGKIND_NONE, &library);
    if (FAILED(hr)) return hr;
    hr = library->GetTypeInfoOfGuid(IID__clsTov, info);
    library->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
    // Every id is marked unknown first, so names that cannot be resolved are flagged even when the
    // call fails.
    for (UINT k = 0; k < count; ++k) ids[k] = DISPID_UNKNOWN;
    const std::string name = platform::to_utf8(names[0]);
    for (size_t m = 0; m < k_member_count; ++m) {
      if (same_ignoring_case(name, clsTov::k_members[m])) ids[0] = static_cast<DISPID>(m + 1);
    }
    // Parameter names are not supported: with count > 1 the call fails even though ids[0] was
    // resolved.
    if (ids[0] == DISPID_UNKNOWN || count > 1) return DISP_E_UNKNOWNNAME;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception,
                                   UINT* argument_error) override {
    // Valid ids run from 1 to k_member_count; zero, negative and reserved ids are rejected here.
    if (id < 1 || static_cast<size_t>(id) > k_member_count) return DISP_E_MEMBERNOTFOUND;
    return platform::invoke_by_name(tov_, clsTov::k_members[id - 1], flags, params, result,
                                    exception, argument_error);
  }

  // _clsTov
  HRESULT STDMETHODCALLTYPE LetDrawObj(IDispatch* Draw) override {
    return guarded(
        [&] { tov_->LetDrawObj(platform::Object::adopt(platform::import_object(Draw))); });
  }
  HRESULT STDMETHODCALLTYPE ShowTovForm() override {
    return guarded([&] { tov_->ShowTovForm(); });
  }
  HRESULT STDMETHODCALLTYPE GetCADText(BSTR* result) override {
    return text_result(result, [&] { return tov_->GetCADText(); });
  }
  HRESULT STDMETHODCALLTYPE ModifyCADText(BSTR* CADText) override {
    if (CADText == nullptr) return E_POINTER;
    return guarded([&] {
      std::string text = from_bstr(*CADText);
      tov_->ModifyCADText(text);
      BSTR back = to_bstr(text);
      // The throw happens before SysFreeString, so on allocation failure the caller's original
      // string is left untouched.
      if (back == nullptr && !text.empty()) throw std::bad_alloc();
      // The in/out BSTR belongs to this call: the old string is freed and replaced, as a
      // by-reference BSTR parameter requires.
      SysFreeString(*CADText);
      *CADText = back;
    });
  }
  HRESULT STDMETHODCALLTYPE MultiAdd(BSTR* result) override {
    return text_result(result, [&] { return tov_->MultiAdd(); });
  }
  HRESULT STDMETHODCALLTYPE MultiMultiply(BSTR* result) override {
    return text_result(result, [&] { return tov_->MultiMultiply(); });
  }
  HRESULT STDMETHODCALLTYPE FunAdd(BSTR* result) override {
    return text_result(result, [&] { return tov_->FunAdd(); });
  }
  HRESULT STDMETHODCALLTYPE FunSubtract(BSTR* result) override {
    return text_result(result, [&] { return tov_->FunSubtract(); });
  }
  HRESULT STDMETHODCALLTYPE FunMultiply(BSTR* result) override {
    return text_result(result, [&] { return tov_->FunMultiply(); });
  }
  HRESULT STDMETHODCALLTYPE FunDivision(BSTR* result) override {
    return text_result(result, [&] { return tov_->FunDivision(); });
  }
  HRESULT STDMETHODCALLTYPE EvaluateExpr(BSTR expr, double* result) override {
    if (result == nullptr) return E_POINTER;
    *result = 0;
    return guarded([&] { *result = tov_->EvaluateExpr(from_bstr(expr)); });
  }

 private:
  // Reached only through Release; drops the reference taken from clsTov::create.
  ~Com_Tov() { tov_->release(); }

  // Runs a method: automation errors become error-info records.
  template <typename Body>
  HRESULT guarded(Body&& body) {
    // Clears error info left by an earlier call, so a successful method leaves no stale record for
    // the caller to read.
    SetErrorInfo(0, nullptr);
    try {
      body();
      return S_OK;
    } catch (const platform::Automation_Error& e) {
      return platform::raise_error_info({e.number(), e.source(), e.description()}, IID__clsTov);
    } catch (const std::bad_alloc&) {
      // Caught before std::exception so that out-of-memory is reported without building an error
      // record.
      return E_OUTOFMEMORY;
    } catch (const std::exception& e) {
      return platform::raise_error_info({platform::k_err_automation, k_project_name, e.what()},
                                        IID__clsTov);
    }
  }

  template <typename Body>
  HRESULT text_result(BSTR* result, Body&& body) {
    if (result == nullptr) return E_POINTER;
    *result = nullptr;
    return guarded([&] {
      const std::string text = body();
      *result = to_bstr(text);
      if (*result == nullptr && !text.empty()) throw std::bad_alloc();
    });
  }

  // Starts at 1 for the creator. create_tov drops that reference after QueryInterface adds the
  // caller's own.
  std::atomic<ULONG> references_{1};
  clsTov* tov_;
};

}  // namespace

HRESULT create_tov(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  Com_Tov* tov = nullptr;
  try {
    tov = new Com_Tov();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // If QueryInterface fails, the Release below takes the count from 1 to 0 and deletes the object;
  // on success the caller holds the only reference.
  const HRESULT hr = tov->QueryInterface(iid, out);
  tov->Release();
  return hr;
}

void set_module(HMODULE module) {
  g_module = module;
  // Stores the module's full path for type-library loading and registration.
  GetModuleFileNameW(module, g_module_path, sizeof g_module_path / sizeof g_module_path[0]);
}

HMODULE module() { return g_module; }

const wchar_t* module_path() { return g_module_path; }

}  // namespace qz::pilko::com
