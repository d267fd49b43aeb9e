// The public boundary header and the library's own definitions must describe
// the same bytes.
#include <zef/zef_module.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

#include "common/memory_block.h"
#include "common/message_callback.h"
#include "common/module_descriptor.h"

namespace qz::common {
namespace {

using Internal = qz::common::Memory_Block;
using Public = ::Memory_Block;

// Size and offsets must match so that a library block can be handed to host code as the public
// struct, as the test below does.
static_assert(sizeof(Internal) == sizeof(Public));
static_assert(offsetof(Internal, block) == offsetof(Public, block));
static_assert(offsetof(Internal, capacity) == offsetof(Public, capacity));
static_assert(offsetof(Internal, start) == offsetof(Public, start));
static_assert(offsetof(Internal, end) == offsetof(Public, end));
static_assert(offsetof(Internal, owned) == offsetof(Public, owned));
static_assert(std::is_standard_layout_v<Internal>);
static_assert(std::is_same_v<qz::common::Message_Callback, ::Message_Callback>);

// The public descriptor offset macros must equal the library's Descriptor_Layout constants.
static_assert(ZEF_DESC_FLAGS == Descriptor_Layout::k_flags);
static_assert(ZEF_DESC_CALLBACK == Descriptor_Layout::k_callback);
static_assert(ZEF_DESC_LIMIT_B == Descriptor_Layout::k_limit_b);
static_assert(ZEF_DESC_DESCRIPTION == Descriptor_Layout::k_description);
// The host callback offset depends on the width passed in, so both 4 and 8 are checked.
static_assert(ZEF_DESC_HOST_CALLBACK(4) == Descriptor_Layout{4}.host_callback());
static_assert(ZEF_DESC_HOST_CALLBACK(8) == Descriptor_Layout{8}.host_callback());
// The native layout's record size must match the compiled Module_Descriptor.
static_assert(sizeof(Module_Descriptor) == Descriptor_Layout::native().record_size());

TEST(Public_Header, HelperAppendAgreesWithTheLibrarysBlock) {
  // A block grown by the host's helper is released by the library's code.
  Internal mb;
  // Four bytes, then an eight-byte append, forces the helper to grow the block.
  ASSERT_TRUE(mb.allocate(4));
  auto* as_public = reinterpret_cast<Public*>(&mb);
  ASSERT_EQ(zef_memory_block_append(as_public, "abcdefgh", 8), 0);
  EXPECT_EQ(std::string(mb.start, mb.end), "abcdefgh");
  EXPECT_TRUE(mb.owned);
  // The library frees the block the helper grew, so both must agree on its ownership.
  mb.release();
}

}  // namespace
}  // namespace qz::common
