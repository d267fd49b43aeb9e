// The four entry points of Pilko.dll, exported undecorated through
// Pilko.def and nothing else.
#include <windows.h>

#include <olectl.h>

#include <atomic>
#include <new>

#include "pilko/com/com_tov.h"
#include "pilko/com/registration.h"
#include "pilko/dxf/dxf_drawing.h"
#include "pilko/ltov_ids.h"
#include "pilko/platform/com_bridge_win32.h"
#include "pilko/platform/dispatch_object.h"
#include "pilko/platform/wide_text.h"
#include "pilko/win32/form_opener.h"

namespace {

using namespace qz::pilko;

// The reference from create is dropped once the drawing is exported. QueryInterface then gives the
// caller its own reference, and the local one is released whether or not that query succeeds.
HRESULT create_drawing(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  IDispatch* exported = nullptr;
  try {
    dxf::Dxf_Drawing* drawing = dxf::Dxf_Drawing::create();
    exported = platform::export_object(drawing);
    drawing->release();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  const HRESULT hr = exported->QueryInterface(iid, out);
  exported->Release();
  return hr;
}

// The factory of one class; static, so its reference count is nominal and
// only LockServer keeps the library loaded.
class Class_Factory final : public IClassFactory {
 public:
  using Create = HRESULT (*)(REFIID, void**);
  explicit constexpr Class_Factory(Create create) : create_(create) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Release never deletes, since the factories are globals that live as long as the library.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // Aggregation is refused, so only the class's own create function builds objects.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return create_(iid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    // The lock count is what DllCanUnloadNow consults, together with live objects.
    platform::server_lifetime::lock(lock != FALSE);
    return S_OK;
  }

 private:
  Create create_;
};

Class_Factory g_tov_factory(&com::create_tov);
Class_Factory g_drawing_factory(&create_drawing);

// Compares field by field against platform::Guid; the eight Data4 bytes are compared with memcmp.
bool same_guid(REFCLSID a, const platform::Guid& b) {
  return a.Data1 == b.data1 && a.Data2 == b.data2 && a.Data3 == b.data3 &&
         memcmp(a.Data4, b.data4, sizeof b.data4) == 0;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    com::set_module(instance);
    // The module handle is recorded before any other entry point can run; thread attach and detach
    // notifications are switched off, since they are ignored here.
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  try {
    // Exceptions must not cross the C entry point, so an allocation failure becomes E_OUTOFMEMORY.
    return com::register_server(com::module_path());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  try {
    return com::unregister_server();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // Runs before the class is matched, so even a request for an unknown class calls it.
  win32::install_form();
  if (same_guid(clsid, k_clsid_clsTov)) return g_tov_factory.QueryInterface(iid, out);
  if (same_guid(clsid, k_clsid_Dxf_Drawing)) return g_drawing_factory.QueryInterface(iid, out);
  // Only the two known classes are served; *out stays null here.
  return CLASS_E_CLASSNOTAVAILABLE;
}

// S_OK only when no object of the library is alive and no lock is held.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return platform::server_lifetime::can_unload() ? S_OK : S_FALSE;
}
