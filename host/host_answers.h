// How tov-host answers the messages the module sends it, and how it reports
// each one on standard output.
#pragma once

#include <cstdint>
#include <string>

namespace qz::host {

// The report line for one message, without the newline:
//   host: <name> arg=<text or number> handle=<hex>
// Messages whose arg is a text (adapter arguments, URLs, "op" contexts) show
// the text with control characters escaped; the others show the number.
std::string describe_message(const char* name, intptr_t arg, intptr_t handle);

// The host's answers:
//   "<op>" named "echo"                      copies arg (the context) into out, 0
//   "service-find.xml"                       out = "<found>" payload "</found>", 0
//   "service-name.mediaserver.url-request"   -1
//   "service-name.box.file-exist"            0
//   anything else                            1, out left empty
// `data` and `out` are Memory_Block records or null.
int32_t answer_message(const char* name, void* data, void* out, intptr_t arg, intptr_t handle);

}  // namespace qz::host
