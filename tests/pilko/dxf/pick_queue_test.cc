// LTov.DxfDrawing picked through its queue, as scripts and the Windows
// build pick it, on a small hand-written DXF file (code page 936, CRLF).
#include "pilko/dxf/pick_queue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "pilko/cls_tov.h"
#include "pilko/dxf/dxf_drawing.h"
#include "pilko/mod_tov.h"
#include "pilko/platform/automation_error.h"
#include "pilko/platform/object.h"

namespace qz::pilko::dxf {
namespace {

namespace fs = std::filesystem;
using platform::Object;
using platform::Variant;

// Reads the file as raw bytes with no newline translation, so CRLF pairs and code-page bytes
// compare exactly against what the drawing writes back.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test works on its own copy of the sample drawing in a fresh temporary folder, so a test
// that writes the file leaves the source data and the other tests untouched; the random suffix
// keeps concurrent runs apart.
class Pick_Queue_Drawing : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    folder_ = fs::temp_directory_path() / ("pilko-queue-" + std::to_string(seed()));
    fs::create_directories(folder_);
    file_ = folder_ / "small.dxf";
    fs::copy_file(fs::path(PILKO_TEST_SOURCE_DIR) / "data" / "small.dxf", file_);
    drawing_ = Object::adopt(Dxf_Drawing::create());
    // The drawing is opened before anything is queued; QueueNeedsAnOpenDrawing expects queueing on
    // an unopened drawing to throw.
    drawing_.call("Open", {file_.string()});
    tov_ = Object::adopt(clsTov::create());
    // Hands the opened drawing to the calculator object, whose drawing operations then take their
    // picks from this drawing's queue.
    tov_.call("LetDrawObj", {drawing_.value()});
  }
  void TearDown() override {
    // Resets the module-level gDraw to an empty Object before the folder is removed, so the next
    // test starts with no drawing held there.
    modTov::gDraw = Object();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during teardown.
    fs::remove_all(folder_, ec);
  }
  void queue_entity(const char* handle) { drawing_.call("QueueEntity", {handle}); }
  // Calls a member of the calculator object with no arguments and returns its result as text, the
  // form every expectation compares.
  std::string call(const char* member) { return tov_.call(member).to_text(); }

  fs::path folder_;
  fs::path file_;
  Object drawing_;
  Object tov_;
};

// Each case queues its picks, runs one operation and then checks that the queue is empty again, so
// an operation that reads fewer picks than queued, or stops at a cancel, would leave entries that
// fail the count check.
TEST_F(Pick_Queue_Drawing, PicksComeFromTheQueueInOrder) {
  static const struct {
    const char* member;
    std::vector<const char*> handles;  // "" queues a cancel
    const char* want;
  } k_cases[] = {
      {"GetCADText", {"2A"}, "12.5"},
      {"GetCADText", {"2d"}, ""},  // a line
      {"GetCADText", {"FF"}, ""},  // no such entity: cancelled
      {"GetCADText", {""}, ""},    // Esc
      {"GetCADText", {}, ""},      // nothing queued
      {"FunAdd", {"2A", "2B"}, "12.5+4"},
      {"FunDivision", {"2B", "2C"}, "4/0"},
      {"FunMultiply", {"2A", "2D"}, "0"},  // one of them is not a text
      {"FunSubtract", {"2A", ""}, ""},
  };
  for (const auto& c : k_cases) {
    for (const char* handle : c.handles) {
      // An empty handle stands for pressing Esc and queues a cancel instead of an entity.
      if (*handle == '\0') {
        drawing_.call("QueueCancel");
      } else {
        queue_entity(handle);
      }
    }
    // The message names the member and how many picks were queued, since several cases share a
    // member.
    EXPECT_EQ(call(c.member), c.want) << c.member << " " << c.handles.size();
    EXPECT_EQ(drawing_.property("QueueCount").to_long(), 0) << c.member;
  }
}

// MultiAdd and MultiMultiply each take two queued points as opposite corners of a window and
// combine the texts inside it; a cancel in place of the second corner gives an empty result.
TEST_F(Pick_Queue_Drawing, WindowsAreQueuedAsTwoCorners) {
  drawing_.call("QueuePoint", {-1.0, -1.0});
  drawing_.call("QueuePoint", {70.0, 12.0});
  EXPECT_EQ(call("MultiAdd"), "12.5+4");
  // A window around all three texts.
  drawing_.call("QueuePoint", {-1.0, -1.0});
  drawing_.call("QueuePoint", {30.0, 30.0});
  EXPECT_EQ(call("MultiMultiply"), "12.5*4*0");
  // A cancelled corner selects nothing.
  drawing_.call("QueuePoint", {-1.0, -1.0});
  drawing_.call("QueueCancel");
  EXPECT_EQ(call("MultiAdd"), "");
}

TEST_F(Pick_Queue_Drawing, WritingATextKeepsEveryOtherByte) {
  const std::string before = read_bytes(file_);
  queue_entity("2B");
  std::vector<Variant> args{Variant("合计 7")};
  tov_.call("ModifyCADText", args);
  const std::string after = read_bytes(file_);
  // The new text in the file's code page (936), the rest untouched.
  std::string expected = before;
  // Searching for the group code 1 line together with its CRLF ends matches only the entity's text
  // value line, not the same characters elsewhere in the file.
  const std::string old_value = "\r\n1\r\n4 pcs\r\n";
  const size_t at = expected.find(old_value);
  ASSERT_NE(at, std::string::npos);
  expected.replace(at, old_value.size(), "\r\n1\r\n\xBA\xCF\xBC\xC6 7\r\n");
  EXPECT_EQ(after, expected);
  queue_entity("2B");
  // The rewritten entity now reads as "0" while its neighbour 2A still reads "12.5", so the write
  // changed only the picked text.
  EXPECT_EQ(call("GetCADText"), "0");
  queue_entity("2A");
  EXPECT_EQ(call("GetCADText"), "12.5");
}

// Queueing on a drawing that was never opened throws, and so does QueuePoint given one coordinate
// instead of two.
TEST_F(Pick_Queue_Drawing, QueueNeedsAnOpenDrawing) {
  Object empty = Object::adopt(Dxf_Drawing::create());
  EXPECT_THROW(empty.call("QueueEntity", {"2A"}), platform::Automation_Error);
  EXPECT_THROW(drawing_.call("QueuePoint", {1.0}), platform::Automation_Error);
}

}  // namespace
}  // namespace qz::pilko::dxf
