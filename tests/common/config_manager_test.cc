/*
 * Tests Config_Manager through a subclass with fixed items: lazy registration, XML rendering under
 * flag and group filters, applying XML and query text with change notifications, and saving and
 * loading plain and ZIP files, including size limits and archives made or read by zip, unzip and
 * Python. For rendering, flag 8 writes name and value only, 2 skips transient items and 4 skips
 * read-only ones. For applying, 1 writes read-only items, 2 suppresses notifications and 4 creates
 * unknown names as string items. Format 1 is XML and format 0 is query text.
 */
#include "common/config_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "common/scratch_folder.h"
#include "common/xml/xml_buffer_parser.h"
#include "common/zip_archive.h"

namespace qz::common {
namespace {

using test_support::read_bytes;
using test_support::run_command;
using test_support::Scratch_Folder;
using test_support::write_bytes;

// An owner with one item of each type, one read-only and one transient item.
class Test_Config : public Config_Manager {
 public:
  // set_save_permitted(1) lets save write a file, and set_defaults fills the variables before any
  // item exists.
  Test_Config() {
    set_save_permitted(1);
    set_defaults();
  }
  int32_t set_defaults() override {
    number = 5;
    port = 80;
    big = 7;
    text = "hello";
    locked = 1;
    scratch = "tmp";
    return 0;
  }
  // Called by the manager when it first needs its items, not by the constructor; registrations
  // counts the calls so a test can check that it happens once.
  void register_items() override {
    ++registrations;
    register_item("number", "", "g1", &number);
    register_item("port", "", "net", &port);
    register_item("big", "", "net", &big);
    register_item("text", "Some text", "g1", &text);
    register_item("locked", "", "g1", &locked);
    register_item("scratch", "", "g1", &scratch);
    find_item("locked")->set_read_only(true);
    find_item("scratch")->set_permanent(false);
  }
  // Counts calls and returns update_result, which apply_xml hands back as its own result.
  int32_t on_update() override {
    ++updates;
    return update_result;
  }

  int32_t number;
  uint16_t port;
  uint32_t big;
  std::string text;
  int32_t locked;
  std::string scratch;
  int registrations = 0;
  int updates = 0;
  int32_t update_result = 0;
};

// Renders the items with the given flags, limited to group when it is not empty, and expects
// to_xml to return 0.
std::string xml_of(Config_Manager& manager, int32_t flags, const std::string& group = "") {
  std::unique_ptr<XML_Node> root;
  EXPECT_EQ(manager.to_xml(root, flags, group), 0);
  return root->to_string();
}

// Expects a complete document, so a malformed test input fails here rather than inside apply_xml.
std::unique_ptr<XML_Node> tree(const std::string& text) {
  XML_Buffer_Parser parser;
  EXPECT_EQ(parser.parse_buffer(text.data(), text.size()), 0) << text;
  EXPECT_TRUE(parser.done()) << text;
  return parser.take_root();
}

// Loads text from a borrowed block, as the host hands it over.
int32_t load_text(Config_Manager& manager, std::string text, int32_t format, int32_t flags) {
  // text is taken by value, so the storage the block refers to lives until load_buffer returns.
  Memory_Block block = borrowed_block(text.data(), text.size());
  return manager.load_buffer(&block, format, flags);
}

// --- building -----------------------------------------------------------------

TEST(Config_Manager, RegistersLazilyAndRefusesDuplicateNames) {
  Test_Config config;
  // No items exist before the first call that needs them; the first to_xml registers all six.
  EXPECT_EQ(config.item_count(), 0u);
  xml_of(config, 8);
  EXPECT_EQ(config.item_count(), 6u);
  xml_of(config, 8);
  // A second to_xml does not register again.
  EXPECT_EQ(config.registrations, 1);
  int32_t other = 0;
  // A name already registered is refused with -1 and the count stays at 6; a new name still
  // registers after the lazy step.
  EXPECT_EQ(config.register_item("number", "", "", &other), -1);
  EXPECT_EQ(config.item_count(), 6u);
  EXPECT_EQ(config.register_item("new", "", "", &other), 0);
  EXPECT_EQ(config.item_count(), 7u);
}

TEST(Config_Manager, ToXmlFlagsAndGroups) {
  // Flag 8 gives name and value only; adding 2 drops scratch, the only transient item, and adding
  // 4 drops locked, the only read-only one. Full rendering (0 or 16) writes attributes in
  // alphabetical order, omits permanent when false and read_only unless it is true. An unknown
  // group renders an empty root.
  static const struct {
    int32_t flags;
    const char* group;
    const char* want;
  } k_cases[] = {
      {8, "",
       "<cf><param name='number' value='5'/><param name='port' value='80'/>"
       "<param name='big' value='7'/><param name='text' value='hello'/>"
       "<param name='locked' value='1'/><param name='scratch' value='tmp'/></cf>"},
      {8, "net", "<cf><param name='port' value='80'/><param name='big' value='7'/></cf>"},
      {8, "none", "<cf/>"},
      {8 | 2, "g1",
       "<cf><param name='number' value='5'/><param name='text' value='hello'/>"
       "<param name='locked' value='1'/></cf>"},
      {8 | 4, "g1",
       "<cf><param name='number' value='5'/><param name='text' value='hello'/>"
       "<param name='scratch' value='tmp'/></cf>"},
      // The description attribute is the name and the description joined.
      {0, "net",
       "<cf><param desc='port' group='net' name='port' permanent='true' type='integer' "
       "value='80'/><param desc='big' group='net' name='big' permanent='true' type='integer' "
       "value='7'/></cf>"},
      {16, "g1",
       "<cf><param desc='number' group='g1' name='number' permanent='true' type='integer' "
       "value='5'/><param desc='textSome text' group='g1' name='text' permanent='true' "
       "type='string' value='hello'/><param desc='locked' group='g1' name='locked' "
       "permanent='true' read_only='true' type='integer' value='1'/><param desc='scratch' "
       "group='g1' name='scratch' type='string' value='tmp'/></cf>"},
  };
  for (const auto& c : k_cases) {
    // A fresh owner per case, so registration and values never carry over between cases.
    Test_Config config;
    EXPECT_EQ(xml_of(config, c.flags, c.group), c.want) << c.flags << " " << c.group;
  }
}

TEST(Config_Manager, SaveBufferAppendsCompactXmlInFormatOneOnly) {
  Test_Config config;
  // A quote, angle brackets, double quotes and an ampersand all need escaping inside a
  // single-quoted attribute.
  config.text = "it's <x> & \"y\"";
  Scoped_Memory_Block out;
  ASSERT_TRUE(out->append("prefix:", 7));
  // Group g1 with flag 8 alone still includes scratch; the output is appended after the existing
  // prefix.
  ASSERT_EQ(config.save_buffer(out.get(), 1, 8, "g1"), 0);
  EXPECT_EQ(std::string(out->start, out->end),
            "prefix:<cf><param name='number' value='5'/><param name='text' "
            "value='it&apos;s &lt;x&gt; &amp; &quot;y&quot;'/><param name='locked' value='1'/>"
            "<param name='scratch' value='tmp'/></cf>");
  // Any format other than 1 fails and writes nothing.
  for (int32_t format : {0, 2, -1}) {
    Scoped_Memory_Block untouched;
    EXPECT_EQ(config.save_buffer(untouched.get(), format, 8, ""), -1) << format;
    EXPECT_EQ(untouched->size(), 0) << format;
  }
}

// --- applying -----------------------------------------------------------------

struct Notification {
  std::string name, group, old_value, new_value;
  bool operator==(const Notification& o) const {
    return std::tie(name, group, old_value, new_value) ==
           std::tie(o.name, o.group, o.old_value, o.new_value);
  }
};

// Each test gets a Test_Config whose listener records every notification it receives and reports
// success.
class Config_Apply : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.add_listener([this](const std::string& name, const std::string& group,
                                const std::string& old_value, const std::string& new_value) {
      seen_.push_back({name, group, old_value, new_value});
      return 0;
    });
  }
  int32_t apply(const std::string& text, int32_t flags) {
    return config_.apply_xml(tree(text), flags);
  }

  Test_Config config_;
  std::vector<Notification> seen_;
};

// port is set to its current value of 80, so only number and text change.
TEST_F(Config_Apply, SetsNamedItemsAndNotifiesChanges) {
  ASSERT_EQ(apply("<cf><param name='number' value='12'/><param name='text' value='x&amp;y'/>"
                  "<param name='port' value='80'/></cf>",
                  0),
            0);
  EXPECT_EQ(config_.number, 12);
  EXPECT_EQ(config_.text, "x&y");
  EXPECT_EQ(seen_, (std::vector<Notification>{{"number", "g1", "5", "12"},
                                              {"text", "g1", "hello", "x&y"}}))
      << "an equal value sends no notification";
  // notify_count counts the changes that were notified, two here.
  EXPECT_EQ(config_.notify_count(), 2);
  EXPECT_EQ(config_.updates, 1) << "on_update ends every apply";
}

TEST_F(Config_Apply, IgnoresWhatItCannotUse) {
  // Skipped in turn: a param without a name, one with an empty name, an element not named param,
  // an unknown name, a text node, and a read-only item without flag 1.
  ASSERT_EQ(apply("<cf><param value='1'/><param name='' value='2'/><other name='number' value='3'/>"
                  "<param name='unknown' value='4'/>text<param name='locked' value='9'/></cf>",
                  0),
            0);
  EXPECT_EQ(config_.number, 5);
  EXPECT_EQ(config_.locked, 1) << "read-only without flag 1";
  EXPECT_EQ(config_.find_item("unknown"), nullptr) << "unknown name without flag 4";
  EXPECT_TRUE(seen_.empty());

  ASSERT_EQ(apply("<cf><param name='locked' value='9'/></cf>", 1), 0);
  EXPECT_EQ(config_.locked, 9) << "flag 1 sets read-only items";
}

// For an item that already exists, attributes other than name and value are ignored, and its
// registration keeps its metadata.
TEST_F(Config_Apply, MetadataOfRegisteredItemsIsNotTakenFromTheDocument) {
  ASSERT_EQ(apply("<cf><param name='number' value='1' read_only='true' permanent='false' "
                  "group='x' type='string' desc='d'/></cf>",
                  0),
            0);
  const Config_Item_Base* item = config_.find_item("number");
  EXPECT_FALSE(item->read_only());
  EXPECT_TRUE(item->permanent());
  EXPECT_EQ(item->group(), "g1");
  EXPECT_EQ(item->type_name(), "integer");
}

TEST_F(Config_Apply, FlagFourCreatesStringItemsFromTheAttributes) {
  ASSERT_EQ(apply("<cf><param name='plain' value='v'/>"
                  "<param name='ro' value='r' read_only='true' group='G' desc='D'/>"
                  "<param name='transient' value='t' permanent='false'/>"
                  "<param name='odd' value='o' read_only='TRUE' permanent='no'/></cf>",
                  4),
            0);
  // Only the exact text 'true' sets read_only and only 'false' clears permanent, so 'TRUE' and
  // 'no' leave the defaults of writable and permanent.
  static const struct {
    const char* name;
    const char* value;
    bool read_only;
    bool permanent;
  } k_cases[] = {
      {"plain", "v", false, true},
      {"ro", "r", true, true},
      {"transient", "t", false, false},
      {"odd", "o", false, true},
  };
  for (const auto& c : k_cases) {
    const Config_Item_Base* item = config_.find_item(c.name);
    ASSERT_NE(item, nullptr) << c.name;
    EXPECT_EQ(item->type_name(), "string") << c.name;
    EXPECT_EQ(item->get_value(), c.value) << c.name;
    EXPECT_EQ(item->read_only(), c.read_only) << c.name;
    EXPECT_EQ(item->permanent(), c.permanent) << c.name;
  }
  EXPECT_EQ(config_.find_item("ro")->group(), "G");
  EXPECT_EQ(config_.find_item("ro")->desc(), "D");
  EXPECT_TRUE(seen_.empty()) << "a new item takes its value without a change";
  // New items follow the registered ones in the order they were created; flags 8|2 drop both
  // transient items, scratch and the new one.
  EXPECT_EQ(xml_of(config_, 8 | 2, ""),
            "<cf><param name='number' value='5'/><param name='port' value='80'/>"
            "<param name='big' value='7'/><param name='text' value='hello'/>"
            "<param name='locked' value='1'/><param name='plain' value='v'/>"
            "<param name='ro' value='r'/><param name='odd' value='o'/></cf>");
}

// Text that does not convert stores 0, including ' 7' because blanks are rejected; a param without
// a value reads as empty text, which gives 0 for numbers.
TEST_F(Config_Apply, UnconvertibleValuesStoreZeroAndMissingValuesEmpty) {
  ASSERT_EQ(apply("<cf><param name='port' value='abc'/><param name='number' value=' 7'/>"
                  "<param name='big'/><param name='text'/></cf>",
                  0),
            0);
  EXPECT_EQ(config_.port, 0);
  EXPECT_EQ(config_.number, 0);
  EXPECT_EQ(config_.big, 0u);
  EXPECT_EQ(config_.text, "");
}

TEST_F(Config_Apply, SilentFlagCountsNoNotificationsAndListenerFailuresAreCounted) {
  // Flag 2 changes the value but neither counts nor calls listeners, so seen_ stays empty; the
  // later size check of 2 relies on this.
  ASSERT_EQ(apply("<cf><param name='number' value='1'/></cf>", 2), 0);
  EXPECT_EQ(config_.number, 1);
  EXPECT_EQ(config_.notify_count(), 0);

  config_.add_listener([](const std::string&, const std::string&, const std::string&,
                          const std::string&) { return -1; });
  // Two changes, each sent to both listeners: notify_count counts changes, and notify_failures
  // counts the failing listener once per change.
  ASSERT_EQ(apply("<cf><param name='number' value='2'/><param name='port' value='1'/></cf>", 0), 0);
  EXPECT_EQ(config_.notify_count(), 2);
  EXPECT_EQ(config_.notify_failures(), 2);
  EXPECT_EQ(seen_.size(), 2u) << "every listener is called";
}

TEST_F(Config_Apply, ExtraFlagsJoinEveryApplyAndOnUpdateIsTheResult) {
  // Extra flag 1 joins every later apply, so locked takes 3 even though the call passes 0.
  config_.set_extra_flags(1);
  ASSERT_EQ(apply("<cf><param name='locked' value='3'/></cf>", 0), 0);
  EXPECT_EQ(config_.locked, 3);
  config_.update_result = -7;
  // An empty document, and even a null tree, still runs on_update, whose -7 becomes the result.
  EXPECT_EQ(apply("<cf/>", 0), -7);
  EXPECT_EQ(config_.apply_xml(nullptr, 0), -7);
}

// --- buffers ------------------------------------------------------------------

TEST(Config_Manager, LoadBufferRejectsAnythingButACompleteDocument) {
  // Every case must fail before anything is applied: number keeps its default of 5 and on_update
  // never runs. Formats 2 and -1 are unknown; a mismatched or unclosed root, blanks and query text
  // are not complete XML in format 1.
  static const struct {
    std::string text;
    int32_t format;
  } k_cases[] = {
      {"<cf><param name='number' value='1'/>", 1},  // unclosed root
      {"<cf><param name='number' value='1'/></cg>", 1},
      {"", 1},
      {"   ", 1},
      {"number=1", 1},
      {"<cf><param name='number' value='1'/></cf>", 2},
      {"<cf><param name='number' value='1'/></cf>", -1},
  };
  for (const auto& c : k_cases) {
    Test_Config config;
    EXPECT_EQ(load_text(config, c.text, c.format, 0), -1) << c.text << " " << c.format;
    EXPECT_EQ(config.number, 5) << c.text;
    EXPECT_EQ(config.updates, 0) << "nothing was applied: " << c.text;
  }
  Test_Config config;
  EXPECT_EQ(config.load_buffer(nullptr, 1, 0), -1);
}

TEST(Config_Manager, LoadBufferAppliesXmlFromStartToEnd) {
  Test_Config config;
  const std::string text = "<cf><param name='number' value='31'/></cf>";
  // Bytes beyond `end` are not part of the data.
  std::string storage = text + "<garbage";
  Memory_Block block;
  block.wrap(storage.data(), static_cast<int32_t>(storage.size()));
  block.end = block.start + text.size();
  EXPECT_EQ(config.load_buffer(&block, 1, 0), 0);
  EXPECT_EQ(config.number, 31);

  // A terminating zero counted in the length is harmless.
  EXPECT_EQ(
      load_text(config, std::string("<cf><param name='number' value='32'/></cf>\0", 44), 1, 0), 0);
  EXPECT_EQ(config.number, 32);
}

TEST(Config_Manager, LoadBufferWithNegativeLengthReadsAZeroTerminatedText) {
  Test_Config config;
  char text[] = "<cf><param name='number' value='33'/></cf>";
  Memory_Block block;
  block.wrap(text, sizeof text);
  // An end before start marks the length as unknown, and the text is read up to its zero
  // terminator.
  block.end = block.start - 1;
  EXPECT_EQ(config.load_buffer(&block, 1, 0), 0);
  EXPECT_EQ(config.number, 33);

  // No terminator inside the block: the scan stops at its capacity.
  char unterminated[4] = {'<', 'c', 'f', '>'};
  block.wrap(unterminated, sizeof unterminated);
  block.end = block.start - 1;
  // The scan reaches the capacity with only '<cf>', which is an incomplete document.
  EXPECT_EQ(config.load_buffer(&block, 1, 0), -1);
}

// Segments are split on '&'; empty ones are dropped, as is one with no '=' (c). The first '='
// separates name from value, so '=v' gives an empty name and 'k=a=b' gives a value containing '='.
// %XX decodes hex digits of either case, '+' stays a plus, malformed escapes stay literal, decoded
// text is escaped in the XML, and a repeated name gives two params.
TEST(Config_Manager, QueryText) {
  static const struct {
    const char* in;
    const char* want;
  } k_cases[] = {
      {"a=1&&b=%41&c", "<cf><param name='a' value='1'/><param name='b' value='A'/></cf>"},
      {"", "<cf/>"},
      {"&&&", "<cf/>"},
      {"=v", "<cf><param name='' value='v'/></cf>"},
      {"k=", "<cf><param name='k' value=''/></cf>"},
      {"k=a=b", "<cf><param name='k' value='a=b'/></cf>"},
      {"%6E%61me=x+y%20z", "<cf><param name='name' value='x+y z'/></cf>"},
      {"k=%4", "<cf><param name='k' value='%4'/></cf>"},
      {"k=%", "<cf><param name='k' value='%'/></cf>"},
      {"k=%zz%4g%%41", "<cf><param name='k' value='%zz%4g%A'/></cf>"},
      {"k=%3c%3E%26", "<cf><param name='k' value='&lt;&gt;&amp;'/></cf>"},
      {"k=1&k=2", "<cf><param name='k' value='1'/><param name='k' value='2'/></cf>"},
  };
  for (const auto& c : k_cases) {
    EXPECT_EQ(config_query_to_xml(c.in, std::strlen(c.in))->to_string(), c.want) << c.in;
  }
  // The decoded zero byte ends neither the segment nor the list, so one param comes out.
  EXPECT_EQ(config_query_to_xml("k=%00x", 6)->children().size(), 1u);
}

TEST(Config_Manager, LoadBufferAppliesQueryText) {
  Test_Config config;
  // %34%32 decodes to 42; 'text' has no '=', so text keeps hello; unknown is not created without
  // flag 4.
  EXPECT_EQ(load_text(config, "number=%34%32&port=8080&&unknown=1&text", 0, 0), 0);
  EXPECT_EQ(config.number, 42);
  EXPECT_EQ(config.port, 8080);
  EXPECT_EQ(config.text, "hello");
  EXPECT_EQ(config.find_item("unknown"), nullptr);
}

// --- files --------------------------------------------------------------------

TEST(Config_Manager, XmlFileRoundTrip) {
  Scratch_Folder folder;
  const std::string path = folder.file("config.xml");
  Test_Config source;
  source.number = -3;
  source.text = "multi word <value>";
  // Flags 0 write every attribute; the file is indented, one param per line, and ends with a
  // newline.
  ASSERT_EQ(source.save_xml_file(path, 0, ""), 0);
  const std::string written = read_bytes(path);
  EXPECT_EQ(written.rfind("<cf>\n  <param desc='number' group='g1' name='number'", 0), 0u)
      << written;
  EXPECT_EQ(written.substr(written.size() - 6), "</cf>\n");

  Test_Config target;
  ASSERT_EQ(target.load_xml_file(path, 1, 0), 0);
  EXPECT_EQ(target.number, -3);
  EXPECT_EQ(target.text, "multi word <value>");
  EXPECT_EQ(target.load_xml_file(path, 0, 0), -1) << "format 1 only";
  // An absent file and an unclosed document both fail, and these failed loads leave number at -3.
  EXPECT_EQ(target.load_xml_file(folder.file("absent.xml"), 1, 0), -1);
  write_bytes(folder.file("open.xml"), "<cf><param name='number' value='1'/>");
  EXPECT_EQ(target.load_xml_file(folder.file("open.xml"), 1, 0), -1);
  EXPECT_EQ(target.number, -3);
  // Saving into a folder that does not exist fails with -1.
  EXPECT_EQ(source.save_xml_file(folder.file("no/such/folder.xml"), 0, ""), -1);
}

class Config_File : public ::testing::Test {
 protected:
  Scratch_Folder folder_;
  // Initialised from folder_, which is declared first and is therefore constructed first.
  std::string path_ = folder_.file("settings.cfg");
};

TEST_F(Config_File, SaveWritesPermanentItemsNameAndValueOnly) {
  Test_Config config;
  config.set_path(path_);
  config.number = 8;
  // save returns the number of bytes it wrote: permanent items only (scratch is absent), with name
  // and value.
  const int32_t written = config.save();
  const std::string want =
      "<cf><param name='number' value='8'/><param name='port' value='80'/>"
      "<param name='big' value='7'/><param name='text' value='hello'/>"
      "<param name='locked' value='1'/></cf>";
  EXPECT_EQ(written, static_cast<int32_t>(want.size()));
  EXPECT_EQ(read_bytes(path_), want);
  EXPECT_EQ(config.updates, 1) << "on_update runs at the start of save";

  // Loading takes read-only items too, silently.
  Test_Config loaded;
  loaded.set_path(path_);
  loaded.set_zipped(true);
  // The file is written after set_zipped(true); load finds plain XML and resets zipped.
  write_bytes(path_, "<cf><param name='locked' value='4'/><param name='number' value='9'/></cf>");
  EXPECT_EQ(loaded.load(), 0);
  EXPECT_EQ(loaded.locked, 4);
  EXPECT_EQ(loaded.number, 9);
  EXPECT_EQ(loaded.notify_count(), 0);
  EXPECT_FALSE(loaded.zipped()) << "a plain file clears zipped";
}

TEST_F(Config_File, SaveRefusesWhenNotPermitted) {
  Test_Config config;
  config.set_path(path_);
  config.set_save_permitted(0);
  ::testing::internal::CaptureStderr();
  // The refusal is reported on standard error with exactly this line, and no file appears.
  EXPECT_EQ(config.save(), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error,save config disabled!\n");
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(Config_File, SaveFailureKeepsTheOldFile) {
  Test_Config config;
  config.set_path(folder_.file("missing/settings.cfg"));
  // A missing parent folder makes save fail.
  EXPECT_EQ(config.save(), -1);

  // A folder in the way of the rename: the write fails and nothing is left.
  std::filesystem::create_directory(path_);
  config.set_path(path_);
  EXPECT_EQ(config.save(), -1);
  // Only the folder made above remains: no partial or temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(Config_File, ZippedRoundTripWithAndWithoutPassword) {
  // An empty password and a set one both round-trip; the archive starts with the ZIP local-header
  // signature, and save returns the archive's size.
  for (const char* password : {"", "pa55"}) {
    Test_Config config;
    config.set_path(path_);
    config.set_zipped(true);
    config.set_zip_password(password);
    config.text = "zipped <text>";
    const int32_t written = config.save();
    ASSERT_GT(written, 0) << password;
    const std::string archive = read_bytes(path_);
    EXPECT_EQ(written, static_cast<int32_t>(archive.size()));
    EXPECT_EQ(archive.compare(0, 4, std::string("PK\3\4", 4)), 0);

    Test_Config loaded;
    loaded.set_path(path_);
    loaded.set_zip_password(password);
    EXPECT_EQ(loaded.load(), 0) << password;
    EXPECT_TRUE(loaded.zipped());
    EXPECT_EQ(loaded.text, "zipped <text>");
  }
  // A different password makes the load fail, and text keeps its default.
  Test_Config wrong;
  wrong.set_path(path_);
  wrong.set_zip_password("other");
  EXPECT_EQ(wrong.load(), -1);
  EXPECT_EQ(wrong.text, "hello");
}

TEST_F(Config_File, LoadFailuresChangeNothing) {
  Test_Config config;
  config.set_path(path_);
  EXPECT_EQ(config.load(), -1) << "missing file";

  // An empty file, non-XML text, an unclosed root, and a ZIP signature with nothing valid after it
  // each fail and leave number at 5.
  static const std::string k_inputs[] = {
      "",
      "garbage",
      "<cf><param name='number' value='1'/>",
      "PK\3\4 not really",
  };
  for (const auto& input : k_inputs) {
    write_bytes(path_, input);
    EXPECT_EQ(config.load(), -1) << input;
    EXPECT_EQ(config.number, 5) << input;
  }

  // Over the size limit: not read, though it would parse.
  std::string big = "<cf><param name='number' value='1'/></cf>";
  // The blank padding keeps the XML valid, so only the file's length decides between the two
  // loads.
  big.resize(Config_Manager::k_max_file_size + 1, ' ');
  write_bytes(path_, big);
  EXPECT_EQ(config.load(), -1);
  big.resize(Config_Manager::k_max_file_size);
  write_bytes(path_, big);
  EXPECT_EQ(config.load(), 0) << "exactly at the limit";
  EXPECT_EQ(config.number, 1);
}

TEST_F(Config_File, ZipBombIsRefused) {
  // 40 MiB of blanks inside the root compress to about 40 KiB.
  std::string xml = "<cf><param name='number' value='1'/>";
  xml.append(40u << 20, ' ');
  xml += "</cf>";
  std::string archive;
  ASSERT_GT(zip_pack(xml.data(), xml.size(), Zip_Pack_Options(), &archive), 0);
  // Frees the 40 MiB text before the load.
  xml = std::string();
  ASSERT_LT(archive.size(), static_cast<size_t>(Config_Manager::k_max_file_size));
  write_bytes(path_, archive);
  Test_Config config;
  config.set_path(path_);
  // The archive is well below k_max_file_size, so only a limit on the unpacked size can refuse it;
  // number stays at 5.
  EXPECT_EQ(config.load(), -1);
  EXPECT_EQ(config.number, 5);
}

// --- with other ZIP tools -----------------------------------------------------

TEST_F(Config_File, LoadsConfigurationsZippedByInfoZip) {
  // Written with a UTF-8 byte order mark and a trailing newline, both of which the loader accepts.
  write_bytes(folder_.file("config.xml"),
              "\xEF\xBB\xBF<cf><param name='number' value='77'/><param name='text' value='zip'/>"
              "</cf>\n");
  for (const char* password : {"", "pw 1"}) {
    std::filesystem::remove(path_);
    // Adds zip's -P option only for a non-empty password.
    const std::string option = *password ? std::string(" -P '") + password + "'" : "";
    ASSERT_EQ(run_command("cd '" + folder_.path().string() + "' && zip -q" + option +
                          " settings.cfg config.xml"),
              0);
    Test_Config config;
    config.set_path(path_);
    // zipped starts false, and load sets it when it finds an archive.
    config.set_zipped(false);
    config.set_zip_password(password);
    EXPECT_EQ(config.load(), 0) << password;
    EXPECT_TRUE(config.zipped()) << password;
    EXPECT_EQ(config.number, 77) << password;
    EXPECT_EQ(config.text, "zip") << password;
  }
}

TEST_F(Config_File, SavedArchiveOpensWithUnzipAndPython) {
  Test_Config config;
  config.set_path(path_);
  config.set_zipped(true);
  config.set_zip_password("s3cret!");
  config.text = "shared & read";
  ASSERT_GT(config.save(), 0);
  Scoped_Memory_Block expected;
  // Flags 26 (16 | 8 | 2) render exactly the text that save stores in the archive, under the entry
  // name '-' that unzip and Python read.
  ASSERT_EQ(config.save_buffer(expected.get(), 1, 26, ""), 0);
  const std::string xml(expected->start, expected->end);

  const std::string out = folder_.file("out.xml");
  ASSERT_EQ(run_command("unzip -p -P 's3cret!' '" + path_ + "' - > '" + out + "'"), 0);
  EXPECT_EQ(read_bytes(out), xml);
  ASSERT_EQ(run_command("python3 -c 'import sys, zipfile; "
                        "sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(\"-\", "
                        "pwd=b\"s3cret!\"))' '" +
                        path_ + "' > '" + out + "'"),
            0);
  EXPECT_EQ(read_bytes(out), xml);
  // A wrong password must make unzip fail, which shows the entry is protected by the password.
  EXPECT_NE(run_command("unzip -p -P 'wrong' '" + path_ + "' > /dev/null 2>&1"), 0);
}

}  // namespace
}  // namespace qz::common
