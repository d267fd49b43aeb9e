// The four entry points of the in-process server: the only symbols that
// leave libpilko.so (libpilko.map).
#include <dlfcn.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "pilko/cls_tov.h"
#include "pilko/dxf/dxf_drawing.h"
#include "pilko/dxf_view/view_opener.h"
#include "pilko/form/form_opener.h"
#include "pilko/ltov_ids.h"
#include "pilko/platform/class_factory.h"
#include "pilko/platform/registration_file.h"

namespace {

using namespace qz::pilko;
using platform::Hresult;

platform::Dispatch_Object* create_tov() { return clsTov::create(); }
platform::Dispatch_Object* create_drawing() { return dxf::Dxf_Drawing::create(); }

platform::Simple_Class_Factory g_tov_factory(&create_tov);
platform::Simple_Class_Factory g_drawing_factory(&create_drawing);

// The classes this library serves.
const struct {
  const platform::Guid* clsid;
  const char* prog_id;
  platform::Simple_Class_Factory* factory;
} k_classes[] = {
    {&k_clsid_clsTov, k_prog_id, &g_tov_factory},
    {&k_clsid_Dxf_Drawing, k_prog_id_drawing, &g_drawing_factory},
};

// The absolute path of this library, as the registration records it.
std::string library_path() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&create_tov), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved) == nullptr) return info.dli_fname;
  return resolved;
}

}  // namespace

#define PILKO_EXPORT extern "C" __attribute__((visibility("default")))

// Records LTov.clsTov and LTov.DxfDrawing with this library's path in the
// user's registration file. k_s_ok, or k_selfreg_e_class when the file
// cannot be written.
PILKO_EXPORT Hresult DllRegisterServer() {
  try {
    const std::string file = platform::Registration_File::default_path();
    const std::string path = library_path();
    if (file.empty() || path.empty()) return platform::k_selfreg_e_class;
    for (const auto& c : k_classes) {
      const platform::Class_Registration registration{*c.clsid, c.prog_id, path, k_threading_model};
      if (!platform::Registration_File(file).add(registration, nullptr)) {
        return platform::k_selfreg_e_class;
      }
    }
    return platform::k_s_ok;
  } catch (const std::exception&) {
    return platform::k_selfreg_e_class;
  }
}

// Removes the library's classes from the user's registration file.
PILKO_EXPORT Hresult DllUnregisterServer() {
  try {
    const std::string file = platform::Registration_File::default_path();
    if (file.empty()) return platform::k_selfreg_e_class;
    for (const auto& c : k_classes) {
      if (!platform::Registration_File(file).remove(*c.clsid, nullptr)) {
        return platform::k_selfreg_e_class;
      }
    }
    return platform::k_s_ok;
  } catch (const std::exception&) {
    return platform::k_selfreg_e_class;
  }
}

// The class factory of `clsid` as interface `iid`.
PILKO_EXPORT Hresult DllGetClassObject(const platform::Guid* clsid, const platform::Guid* iid,
                                       void** out) {
  if (out == nullptr) return platform::k_e_pointer;
  *out = nullptr;
  if (clsid == nullptr || iid == nullptr) return platform::k_e_invalid_arg;
  for (const auto& c : k_classes) {
    if (*clsid != *c.clsid) continue;
    form::install();
    dxf_view::install();
    return c.factory->query_interface(*iid, out);
  }
  return platform::k_class_e_class_not_available;
}

// k_s_ok when no object of the library is alive and no lock is held;
// k_s_false otherwise.
PILKO_EXPORT Hresult DllCanUnloadNow() {
  return platform::server_lifetime::can_unload() ? platform::k_s_ok : platform::k_s_false;
}
