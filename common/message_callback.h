// The one function type used for messages in both directions across the host
// boundary: host -> module and module -> host.
#pragma once

#include <cstdint>

// The original boundary is __stdcall (callee pops the arguments); that
// convention exists only on 32-bit x86. Everywhere else the platform's C
// convention is the boundary's.
#if defined(__i386__) || defined(_M_IX86)
#define ZEF_CALL __attribute__((stdcall))
#else
#define ZEF_CALL
#endif

namespace qz::common {

// name:   NUL-terminated message name, compared case-sensitively.
// data:   input Memory_Block, or another pointer the message defines, or null.
// out:    output Memory_Block, or another pointer the message defines, or null.
// arg:    integer or pointer, defined by the message.
// handle: integer or pointer, defined by the message (a connection).
// Pointer-wide integers keep every argument able to carry a pointer on 64-bit
// builds, where the original's 32-bit words could not.
using Message_Callback = int32_t(ZEF_CALL*)(const char* name, void* data, void* out,
                                            intptr_t arg, intptr_t handle);

}  // namespace qz::common
