// Every error the expression evaluator raises, in one place. The
// evaluator's own errors use the object-error base of automation errors:
//
//   0x8004_0000 + 1001 = 0x800403E9 (-2147220503)  a ")" without an open "("
//   0x8004_0000 + 1002 = 0x800403EA (-2147220502)  a "(" left open at the end
//
// An operand that is not a number keeps the number of the failed conversion
// (platform k_err_type_mismatch or k_err_overflow) with its own description;
// arithmetic faults are run-time errors with the platform's descriptions.
#pragma once

#include <cstdint>

namespace qz::pilko {

inline constexpr char k_error_source[] = "Pilko";

inline constexpr int32_t k_object_error_base = static_cast<int32_t>(0x80040000u);
inline constexpr int32_t k_err_extra_paren = k_object_error_base + 1001;
inline constexpr int32_t k_err_missing_paren = k_object_error_base + 1002;

inline constexpr char k_text_extra_paren[] = "错误!多余')'";
inline constexpr char k_text_missing_paren[] = "错误!缺少')'";
inline constexpr char k_text_not_a_number[] = "错误!表达式是个常数";

}  // namespace qz::pilko
