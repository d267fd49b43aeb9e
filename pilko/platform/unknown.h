// The reference-counted object model of the component's automation layer,
// shaped like the in-process object model that automation clients expect:
// result codes, interface identifiers, and the base interface every object
// answers.
//
// Objects cross the boundary of libpilko.so through these abstract classes
// only. Nothing throws across them: failures are result codes, and
// automation errors travel as Exception_Info records (dispatch.h).
#pragma once

#include <cstdint>

#include "pilko/platform/guid.h"

namespace qz::pilko::platform {

// Negative values are failures.
using Hresult = int32_t;

inline constexpr Hresult k_s_ok = 0;
inline constexpr Hresult k_s_false = 1;
inline constexpr Hresult k_e_not_implemented = static_cast<Hresult>(0x80004001u);
inline constexpr Hresult k_e_no_interface = static_cast<Hresult>(0x80004002u);
inline constexpr Hresult k_e_pointer = static_cast<Hresult>(0x80004003u);
inline constexpr Hresult k_e_fail = static_cast<Hresult>(0x80004005u);
inline constexpr Hresult k_e_out_of_memory = static_cast<Hresult>(0x8007000Eu);
inline constexpr Hresult k_e_invalid_arg = static_cast<Hresult>(0x80070057u);
inline constexpr Hresult k_disp_e_member_not_found = static_cast<Hresult>(0x80020003u);
inline constexpr Hresult k_disp_e_type_mismatch = static_cast<Hresult>(0x80020005u);
inline constexpr Hresult k_disp_e_exception = static_cast<Hresult>(0x80020009u);
inline constexpr Hresult k_disp_e_bad_param_count = static_cast<Hresult>(0x8002000Eu);
inline constexpr Hresult k_class_e_no_aggregation = static_cast<Hresult>(0x80040110u);
inline constexpr Hresult k_class_e_class_not_available = static_cast<Hresult>(0x80040111u);
inline constexpr Hresult k_selfreg_e_class = static_cast<Hresult>(0x80040201u);

inline bool succeeded(Hresult result) { return result >= 0; }

// Interface identifiers of the base interfaces.
inline constexpr Guid k_iid_unknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr Guid k_iid_dispatch = {
    0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr Guid k_iid_class_factory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class Unknown {
 public:
  // On success *out holds a new reference to the interface `iid`; otherwise
  // k_e_no_interface and *out is null.
  virtual Hresult query_interface(const Guid& iid, void** out) = 0;
  // Both return the new count (for diagnostics only). The object deletes
  // itself when the last reference is released.
  virtual uint32_t add_ref() = 0;
  virtual uint32_t release() = 0;

 protected:
  ~Unknown() = default;
};

}  // namespace qz::pilko::platform
