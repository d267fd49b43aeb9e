// The library's only export. Its prototype comes from the public header, so
// the compiler holds the definition to what host authors are told.
#include <zef/zef_module.h>

#include <cstdint>

#include "common/message_callback.h"
#include "common/module_descriptor.h"
#include "svc/tov/service_messages.h"
#include "svc/tov/tov.h"

// Fills the host's descriptor, constructs the service module (uninitialised)
// and keeps the host's message function. 0, or -1 for a version of 1 or more
// or a null descriptor (the record is then untouched).
extern "C" __attribute__((visibility("default"))) int32_t ZEF_CALL
ZEFStartup(Module_Descriptor* descriptor, int32_t version) {
  using namespace qz;
  uint64_t host_callback = 0;
  const int32_t result = common::fill_module_descriptor(
      reinterpret_cast<unsigned char*>(descriptor), version, common::Descriptor_Layout::native(),
      reinterpret_cast<uintptr_t>(&svc::tov::message_callback), &host_callback);
  if (result != 0) return result;
  svc::tov::Tov::instance()->set_host_callback(
      reinterpret_cast<common::Message_Callback>(static_cast<uintptr_t>(host_callback)));
  return 0;
}
