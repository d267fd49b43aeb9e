/*
 * Checks the host's answers to module messages. answer_message picks a reply by exact message name
 * and writes it into the caller's Memory_Block, growing it into an owned copy when a borrowed
 * buffer is too small, and describe_message builds a one-line log text. Reply frees whatever the
 * call allocated.
 */
#include "host_answers.h"

#include <gtest/gtest.h>
#include <zef/zef_module.h>

#include <cstdlib>
#include <string>

namespace qz::host {
namespace {

// A reply buffer as the module hands it over: empty, or allocated by it.
struct Reply {
  // Zero-initialised: no block, and not owned.
  Memory_Block mb{};
  ~Reply() {
    // Only a block that the call allocated is freed; a borrowed buffer stays the caller's.
    if (mb.owned) std::free(mb.block);
  }
  std::string text() const { return std::string(mb.start, mb.end); }
};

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
    Reply reply;
    // Known messages with a reply give 0 and names without a handler give 1, "Echo" included since
    // names match exactly; url-request gives -1. For echo the argument is copied as text, and 0
    // gives an empty reply.
    EXPECT_EQ(answer_message(c.name, nullptr, &reply.mb, c.arg, 0), c.result);
    EXPECT_EQ(reply.text(), c.reply);
  }
}

TEST(Host_Answers, ServiceFindWrapsThePayloadInTheModulesBuffer) {
  char payload_bytes[] = "<q/>";
  // Fields in order: block, capacity, start, end, owned; here a borrowed four-byte payload.
  Memory_Block payload{payload_bytes, 4, payload_bytes, payload_bytes + 4, 0};
  char module_storage[20480];
  Reply reply;
  // The reply starts empty in a 20 KiB borrowed buffer.
  reply.mb = Memory_Block{module_storage, sizeof module_storage, module_storage, module_storage, 0};
  EXPECT_EQ(answer_message("service-find.xml", &payload, &reply.mb, 0, 0), 0);
  // The payload is copied between <found> and </found>.
  EXPECT_EQ(reply.text(), "<found><q/></found>");
  EXPECT_EQ(reply.mb.block, module_storage) << "fits: written in place";
}

TEST(Host_Answers, ReplyOutgrowingABorrowedBufferBecomesAnOwnedCopy) {
  char small[4];
  const std::string context(100, 'c');
  Reply reply;
  // A four-byte borrowed buffer cannot hold the 100-byte echo, so the reply moves to a new block
  // marked owned and small is left behind; Reply's destructor frees the new block.
  reply.mb = Memory_Block{small, sizeof small, small, small, 0};
  EXPECT_EQ(
      answer_message("echo", nullptr, &reply.mb, reinterpret_cast<intptr_t>(context.c_str()), 0),
      0);
  EXPECT_EQ(reply.text(), context);
  EXPECT_NE(reply.mb.block, small);
  EXPECT_EQ(reply.mb.owned, 1);
}

TEST(Host_Answers, DescribesTextArgumentsAsTextAndOthersAsNumbers) {
  const char* url = "http://x/y?a=1\r\n";
  // Text arguments print CR and LF as \r and \n, and the handle is lower-case hex after 0x.
  EXPECT_EQ(describe_message("service-name.box.file-exist", reinterpret_cast<intptr_t>(url), 0x1f),
            "host: service-name.box.file-exist arg=http://x/y?a=1\\r\\n handle=0x1f");
  // For service-find.xml and url-request the argument prints as a number, so 4096 is never read as
  // a pointer.
  EXPECT_EQ(describe_message("service-find.xml", 0, 0xabc),
            "host: service-find.xml arg=0 handle=0xabc");
  EXPECT_EQ(describe_message("echo", 0, 0), "host: echo arg=0 handle=0x0");
  EXPECT_EQ(describe_message("service-name.mediaserver.url-request", 4096, 1),
            "host: service-name.mediaserver.url-request arg=4096 handle=0x1");
  // Every escape, at the start, between plain runs and at the end.
  const char* mixed = "\ta\\b\x7f\x01z\n";
  // A tab becomes \x09 rather than \t, a backslash is doubled, DEL and 0x01 print as two-digit
  // hex, and the newline keeps its \n form.
  EXPECT_EQ(describe_message("echo", reinterpret_cast<intptr_t>(mixed), 0xbeef),
            "host: echo arg=\\x09a\\\\b\\x7f\\x01z\\n handle=0xbeef");
}

}  // namespace
}  // namespace qz::host
