// Any bytes applied to a manager with one item of each type. The first byte
// picks the format (XML or query text) and the apply flags; the rest is the
// buffer's data.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/config_manager.h"

namespace {

class Fuzz_Config : public qz::common::Config_Manager {
 public:
  void register_items() override {
    register_item("i", "", "g", &i_);
    register_item("s", "", "g", &s_);
    register_item("u", "", "h", &u_);
    register_item("t", "", "h", &t_);
  }

 private:
  int32_t i_ = 1;
  uint16_t s_ = 2;
  uint32_t u_ = 3;
  std::string t_ = "t";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int32_t format = data[0] & 1;
  const int32_t flags = (data[0] >> 1) & 31;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  qz::common::Memory_Block block = qz::common::borrowed_block(text.data(), text.size());
  Fuzz_Config config;
  config.load_buffer(&block, format, flags);
  qz::common::Scoped_Memory_Block out;
  config.save_buffer(out.get(), 1, 0, std::string());
  return 0;
}
