#include "host/host_answers.h"

#include <gtest/gtest.h>

#include <string>

#include "common/memory_block.h"

namespace qz::host {
namespace {

using common::Scoped_Memory_Block;

TEST(Host_Answers, AnswersEachMessageAsDocumented) {
  const char* context = "ctx-123";
  const struct {
    const char* name;
    intptr_t arg;
    int32_t result;
    const char* reply;
  } k_cases[] = {
      {"echo", reinterpret_cast<intptr_t>(context), 0, "ctx-123"},
      {"echo", 0, 0, ""},
      {"service-name.mediaserver.url-request", 0, -1, ""},
      {"service-name.box.file-exist", reinterpret_cast<intptr_t>("http://a/b.flv"), 0, ""},
      {"some-op", reinterpret_cast<intptr_t>(context), 1, ""},
      {"Echo", reinterpret_cast<intptr_t>(context), 1, ""},
  };
  for (const auto& c : k_cases) {
    SCOPED_TRACE(c.name);
    Scoped_Memory_Block reply;
    EXPECT_EQ(answer_message(c.name, nullptr, reply.get(), c.arg, 0), c.result);
    EXPECT_EQ(std::string(reply->start, reply->end), c.reply);
  }
}

TEST(Host_Answers, ServiceFindWrapsThePayloadInTheModulesBuffer) {
  char payload_bytes[] = "<q/>";
  common::Memory_Block payload;
  payload.wrap(payload_bytes, 4);
  payload.end = payload.start + 4;
  Scoped_Memory_Block reply;
  ASSERT_TRUE(reply->allocate(20480));
  char* module_storage = reply->block;
  EXPECT_EQ(answer_message("service-find.xml", &payload, reply.get(), 0, 0), 0);
  EXPECT_EQ(std::string(reply->start, reply->end), "<found><q/></found>");
  EXPECT_EQ(reply->block, module_storage) << "fits: written in place";
}

TEST(Host_Answers, DescribesTextArgumentsAsTextAndOthersAsNumbers) {
  const char* url = "http://x/y?a=1\r\n";
  EXPECT_EQ(describe_message("service-name.box.file-exist", reinterpret_cast<intptr_t>(url), 0x1f),
            "host: service-name.box.file-exist arg=http://x/y?a=1\\r\\n handle=0x1f");
  EXPECT_EQ(describe_message("service-find.xml", 0, 0xabc),
            "host: service-find.xml arg=0 handle=0xabc");
  EXPECT_EQ(describe_message("echo", 0, 0), "host: echo arg=0 handle=0x0");
  EXPECT_EQ(describe_message("service-name.mediaserver.url-request", 4096, 1),
            "host: service-name.mediaserver.url-request arg=4096 handle=0x1");
}

}  // namespace
}  // namespace qz::host
