/*
 * Tests Dxf_Document on drawings that ezdxf writes in each DXF version from R12 to R2018, covering
 * reading, picks, window selection and in-place text writes. The parameterized fixture writes a
 * fresh drawing into a temporary folder, opens it, and maps make_drawing.py's entity names to
 * handles and then to the indices in entities() that set_text and the queries use. Writes are
 * checked byte by byte and by reading the file back with ezdxf. Other tests cover files changed on
 * disk, file mode and symlinks, texts that cannot be written, older code pages, malformed files
 * and drawings without handles.
 */
#include "pilko/dxf/dxf_document.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pilko/dxf/drawing_fixture.h"
#include "pilko/test_process.h"

namespace qz::pilko::dxf {
namespace {

using test::Drawing_File;
using test::Temporary_Dir;

// R12 must stay first, because Mtext_Versions starts one past it.
const char* const k_versions[] = {"R12", "R2000", "R2004", "R2007", "R2010", "R2013", "R2018"};

// The long MTEXT of the test drawing.
std::string long_text() {
  // Must match the long MTEXT that make_drawing.py writes: "6 " plus 40 copies of the 10-character
  // "long text ", 402 characters in all.
  std::string text = "6 ";
  for (int k = 0; k < 40; ++k) text += "long text ";
  return text;
}

// Linear search by handle; nullopt means no entity read from the file has that handle, as with the
// paper space text.
std::optional<size_t> find(const Dxf_Document& document, const std::string& handle) {
  for (size_t k = 0; k < document.entities().size(); ++k) {
    if (document.entities()[k].handle == handle) return k;
  }
  return std::nullopt;
}

void write_file(const std::string& path, const std::string& bytes) {
  // Binary mode keeps CR LF and NUL bytes exactly as given; the temporary stream is flushed and
  // closed at the end of the statement.
  std::ofstream(path, std::ios::binary) << bytes;
}

class Drawing_Versions : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // Each test gets its own drawing in its own temporary folder, so one test's writes never reach
    // another's file.
    file_ = test::make_drawing(dir_.path(), GetParam());
    document_ = Dxf_Document::open(file_.path);
  }

  // Only R12 counts as old: it has no MTEXT, and its polyline has a different class.
  bool modern() const { return std::string(GetParam()) != "R12"; }

  // The entity named by make_drawing.py.
  const Entity& entity(const std::string& name) {
    // handles.at throws for a name the script did not print, and an unknown handle throws here, so
    // a missing entity fails the test instead of indexing past the vector.
    const std::optional<size_t> k = find(*document_, file_.handles.at(name));
    if (!k) throw std::runtime_error("no entity " + name);
    return document_->entities()[*k];
  }
  std::optional<size_t> index(const std::string& name) {
    return find(*document_, file_.handles.at(name));
  }
  std::vector<std::string> names(const std::vector<size_t>& indices) {
    // Maps indices back to names in the order of the indices, so the file order of a selection can
    // be compared with a list of names.
    std::vector<std::string> found;
    for (size_t k : indices) {
      for (const auto& [name, handle] : file_.handles) {
        if (document_->entities()[k].handle == handle) found.push_back(name);
      }
    }
    return found;
  }

  Temporary_Dir dir_;
  Drawing_File file_;
  std::shared_ptr<Dxf_Document> document_;
};

TEST_P(Drawing_Versions, EntitiesKeepTheirClassesAndTexts) {
  static const struct {
    const char* name;
    const char* object_name;
  } k_cases[] = {
      {"T3", "AcDbText"},          {"T4", "AcDbText"},
      {"TC", "AcDbText"},          {"L", "AcDbLine"},
      {"C", "AcDbCircle"},         {"A", "AcDbArc"},
      {"B", "AcDbBlockReference"}, {"D", "AcDbRotatedDimension"},
      {"F", "AcDbText"},           {"O", "AcDbText"},
  };
  for (const auto& c : k_cases) {
    EXPECT_EQ(entity(c.name).object_name, c.object_name) << c.name;
  }
  EXPECT_EQ(entity("P").object_name, modern() ? "AcDbPolyline" : "AcDb2dPolyline");
  EXPECT_EQ(entity("T3").text_string, "3");
  EXPECT_EQ(entity("T4").text_string, "4 pcs");
  EXPECT_EQ(entity("TC").text_string, "总计 7");
  EXPECT_EQ(entity("T3").layer, "NUMBERS");
  EXPECT_TRUE(entity("T3").text);
  EXPECT_FALSE(entity("L").text);
  if (modern()) {
    EXPECT_EQ(entity("M").object_name, "AcDbMText");
    // The MTEXT paragraph break stays as the escaped \P sequence in text_string rather than
    // becoming a newline.
    EXPECT_EQ(entity("M").text_string, "12.5\\Pnext line");
    EXPECT_EQ(entity("ML").text_string, long_text());
  }
  // Paper space is not model space.
  EXPECT_FALSE(index("PS").has_value());
  // Texts on frozen and switched-off layers are there but not shown.
  EXPECT_TRUE(entity("F").shape.empty());
  EXPECT_TRUE(entity("O").shape.empty());
  EXPECT_FALSE(entity("T3").shape.empty());
}

TEST_P(Drawing_Versions, PicksFindTheEntityUnderTheCursor) {
  static const struct {
    double x, y;
    const char* name;  // nullptr: nothing there
  } k_cases[] = {
      {1, 1.25, "T3"},     // inside the text's box
      {19, 1, "T4"},       // near the end of "4 pcs"
      {30, -5.05, "L"},    // on the line
      {73, 0.05, "C"},     // on the circle, not inside it
      {70, 0, nullptr},    // the circle's centre
      {80, 3, "A"},        // the arc's top
      {80, -3, nullptr},   // where the circle would be, below the arc
      {95, 2.5, "P"},      // the polyline's second segment
      {102, 0, "B"},       // the block's circle
      {100.5, 1, "B"},     // the block's text
      {100.5, -3, "B"},    // the insert's attribute
      {50, 20, nullptr},   // empty space
      {1, -19, nullptr},   // the text on the frozen layer
      {11, -19, nullptr},  // the text on the layer that is off
      {10, -40, "D"},      // the dimension line
  };
  for (const auto& c : k_cases) {
    // Each pick uses a tolerance of 0.2 drawing units.
    const std::optional<size_t> hit = document_->entity_at({c.x, c.y}, 0.2);
    if (c.name == nullptr) {
      // The streamed message is built only when the check fails, which is when hit holds a value,
      // and it then names the entity found.
      EXPECT_FALSE(hit.has_value()) << c.x << "," << c.y << ": " << names({*hit}).front();
    } else {
      ASSERT_TRUE(hit.has_value()) << c.x << "," << c.y;
      EXPECT_EQ(names({*hit}), std::vector<std::string>{c.name}) << c.x << "," << c.y;
    }
  }
  if (modern()) {
    // Top left attachment: the first line hangs below (0, 30).
    ASSERT_TRUE(document_->entity_at({2, 29}, 0.1).has_value());
    EXPECT_EQ(names({*document_->entity_at({2, 29}, 0.1)}), std::vector<std::string>{"M"});
    // The second line is below the first.
    ASSERT_TRUE(document_->entity_at({2, 25.5}, 0.1).has_value());
    EXPECT_FALSE(document_->entity_at({2, 31}, 0.1).has_value());
  }
}

TEST_P(Drawing_Versions, WindowsSelectWhatTheyCrossInFileOrder) {
  using Names = std::vector<std::string>;
  static const struct {
    double x0, y0, x1, y1;
    bool crossing;
    Names names;
  } k_cases[] = {
      {-1, -1, 12, 1, true, {"T3", "T4"}},  // "4 pcs" crossed at its start
      {-1, -1, 21, 1, true, {"T3", "T4", "TX"}},
      {-1, -6, 12, 1, true, {"T3", "T4", "L"}},  // the line too
      {29, -1, 31, 1, true, {"T125"}},
      {-1, -1, 12, 3, false, {"T3"}},  // window: only what lies inside
      {66, -4, 74, 4, false, {"C"}},
      {69, -1, 71, 1, true, {}},     // inside the circle, crossing nothing
      {-5, -25, 25, -15, true, {}},  // hidden layers
  };
  for (const auto& c : k_cases) {
    // Crossing selects whatever the box touches, a plain window only what lies wholly inside;
    // names() keeps the order select returns, which must be file order.
    EXPECT_EQ(names(document_->select(Box::of({c.x0, c.y0}, {c.x1, c.y1}), c.crossing)), c.names)
        << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
  }
  // The extents must reach from the texts near the origin to the block at x 102 and the dimension
  // at y -40; R12 has no MTEXT, so its top is lower.
  const Box& extents = document_->extents();
  EXPECT_LE(extents.x0, 0);
  EXPECT_GE(extents.x1, 102);
  EXPECT_LE(extents.y0, -40);
  EXPECT_GE(extents.y1, modern() ? 120 : 12);
  EXPECT_GT(extents.y0, -100);  // the hidden texts and paper space are not counted
}

TEST_P(Drawing_Versions, ChangedTextIsTheOnlyChange) {
  const std::string before = test::read_file(file_.path);
  const size_t t4 = *index("T4");
  // set_text writes straight to the file, so afterwards bytes() must equal what is on disk.
  document_->set_text(t4, "7.25");
  const std::string after = test::read_file(file_.path);
  EXPECT_EQ(document_->bytes(), after);

  // Everything before and after the old value is byte for byte the same.
  size_t prefix = 0;
  // Common prefix, ending at the first byte that differs, here '4' against '7'.
  while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix]) {
    ++prefix;
  }
  size_t suffix = 0;
  // Common suffix, bounded by what the prefix leaves so the two never overlap; here it stops at
  // 's' against '5', leaving "4 pcs" against "7.25" as the only change, one byte shorter.
  while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
         before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
    ++suffix;
  }
  EXPECT_EQ(before.substr(prefix, before.size() - prefix - suffix), std::string("4 pcs"))
      << "changed: " << before.substr(prefix, before.size() - prefix - suffix);
  EXPECT_EQ(after.substr(prefix, after.size() - prefix - suffix), "7.25");

  // Another program reads the new text, and the extended data of another
  // text is still there.
  EXPECT_EQ(test::ezdxf_text(file_.path, file_.handles.at("T4")), "7.25");
  EXPECT_EQ(test::ezdxf_text(file_.path, file_.handles.at("T3")), "3");
  EXPECT_EQ(test::ezdxf_xdata(file_.path, file_.handles.at("T3"), "PILKO_TEST"),
            "1000 keep me\n1040 3.5\n");
  EXPECT_EQ(entity("T4").text_string, "7.25");
  // The drawing can be written again (we know our own change).
  document_->set_text(t4, "8");
  EXPECT_EQ(test::ezdxf_text(file_.path, file_.handles.at("T4")), "8");
}

TEST_P(Drawing_Versions, ChineseTextIsWrittenInTheFilesEncoding) {
  document_->set_text(*index("TC"), "合计 12.5");
  EXPECT_EQ(test::ezdxf_text(file_.path, file_.handles.at("TC")), "合计 12.5");
  const std::string bytes = test::read_file(file_.path);
  // 2007 and later are UTF-8; earlier files (code page 1252) escape it.
  const bool utf8 = std::string(GetParam()) >= "R2007";
  EXPECT_EQ(bytes.find("合计") != std::string::npos, utf8);
  EXPECT_EQ(bytes.find("\\U+5408\\U+8BA1 12.5") != std::string::npos, !utf8);
  // A fresh open decodes either written form back to the same text.
  EXPECT_EQ(Dxf_Document::open(file_.path)->entities()[*index("TC")].text_string, "合计 12.5");
}

// R12 has no MTEXT.
class Mtext_Versions : public Drawing_Versions {};

TEST_P(Mtext_Versions, LongMultiLineTextIsSplitIntoChunks) {
  std::string longer = "9.5 ";
  for (int k = 0; k < 70; ++k) longer += "more text ";  // 704 characters
  document_->set_text(*index("M"), longer);
  EXPECT_EQ(test::ezdxf_text(file_.path, file_.handles.at("M")), longer);
  EXPECT_EQ(Dxf_Document::open(file_.path)->entities()[*index("M")].text_string, longer);
  // And back to one chunk: the chunk groups go.
  document_->set_text(*index("ML"), "6.5");
  EXPECT_EQ(test::ezdxf_text(file_.path, file_.handles.at("ML")), "6.5");
  // A single fresh read checks both texts: shrinking ML to one chunk must not disturb the chunks
  // just written for M.
  const std::shared_ptr<Dxf_Document> again = Dxf_Document::open(file_.path);
  EXPECT_EQ(again->entities()[*index("ML")].text_string, "6.5");
  EXPECT_EQ(again->entities()[*index("M")].text_string, longer);
}

INSTANTIATE_TEST_SUITE_P(Dxf, Drawing_Versions, ::testing::ValuesIn(k_versions));
// k_versions + 1 skips R12.
INSTANTIATE_TEST_SUITE_P(Dxf, Mtext_Versions,
                         ::testing::ValuesIn(k_versions + 1, std::end(k_versions)));

TEST(Dxf_Document, FileChangedOnDiskIsNotOverwritten) {
  Temporary_Dir dir;
  const Drawing_File file = test::make_drawing(dir.path(), "R2000");
  const std::shared_ptr<Dxf_Document> document = Dxf_Document::open(file.path);
  const size_t t3 = *find(*document, file.handles.at("T3"));

  // Another program saves the drawing meanwhile (same size, new content).
  std::string other = test::read_file(file.path);
  other.replace(other.find("4 pcs"), 5, "5 pcs");
  write_file(file.path, other);
  try {
    // The refused write must leave the other program's file and the text held in memory as they
    // were.
    document->set_text(t3, "42");
    FAIL() << "overwrote a changed file";
  } catch (const Dxf_Error& e) {
    EXPECT_NE(std::string(e.what()).find("在读入后已被改动，未写入；请重新打开"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(test::read_file(file.path), other);
  EXPECT_EQ(document->entities()[t3].text_string, "3");

  // Removed meanwhile: not written either.
  const std::shared_ptr<Dxf_Document> reread = Dxf_Document::open(file.path);
  std::filesystem::remove(file.path);
  EXPECT_THROW(reread->set_text(t3, "42"), Dxf_Error);
  EXPECT_FALSE(std::filesystem::exists(file.path));
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            0);
}

TEST(Dxf_Document, WritingKeepsTheFileModeAndFollowsLinks) {
  Temporary_Dir dir;
  const Drawing_File file = test::make_drawing(dir.path(), "R2018");
  // A group-readable mode that the rewrite has to keep on the target.
  chmod(file.path.c_str(), 0640);
  const std::string link = dir.path() + "/link.dxf";
  ASSERT_EQ(symlink(file.path.c_str(), link.c_str()), 0);
  // Opened through the link: the write must change the target, the link must stay a link, and the
  // folder must then hold just these two entries.
  const std::shared_ptr<Dxf_Document> document = Dxf_Document::open(link);
  document->set_text(*find(*document, file.handles.at("T3")), "4");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(test::ezdxf_text(file.path, file.handles.at("T3")), "4");
  struct stat state {};
  ASSERT_EQ(stat(file.path.c_str(), &state), 0);
  EXPECT_EQ(state.st_mode & 07777, 0640u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            2);
}

TEST(Dxf_Document, TextsThatCannotBeWrittenAreRefused) {
  Temporary_Dir dir;
  const Drawing_File file = test::make_drawing(dir.path(), "R2000");
  const std::shared_ptr<Dxf_Document> document = Dxf_Document::open(file.path);
  const std::string before = test::read_file(file.path);
  // A line has no text to set, and a 257-character value is refused for a text; neither attempt
  // may change the file.
  EXPECT_THROW(document->set_text(*find(*document, file.handles.at("L")), "1"), Dxf_Error);
  EXPECT_THROW(document->set_text(*find(*document, file.handles.at("T3")), std::string(257, '1')),
               Dxf_Error);
  EXPECT_EQ(test::read_file(file.path), before);
  // Line breaks and carets cannot add groups to the file.
  const size_t t3 = *find(*document, file.handles.at("T3"));
  // A newline, a 0/EOF sequence and a caret could split or end a group if written raw; the round
  // trip through ezdxf and a fresh open shows they stay part of the text.
  document->set_text(t3, "1\n0\nEOF\n^");
  EXPECT_EQ(test::ezdxf_text(file.path, file.handles.at("T3")), "1\n0\nEOF\n^");
  EXPECT_EQ(Dxf_Document::open(file.path)->entities()[t3].text_string, "1\n0\nEOF\n^");
}

TEST(Dxf_Document, CodePageOfOlderFiles) {
  Temporary_Dir dir;
  // ANSI_936 asks make_drawing.py for an R2000 file in that code page, whose texts are then read
  // and written in it rather than escaped.
  const Drawing_File file =
      test::make_drawing(dir.path(), "R2000", "gbk.dxf", {"--code-page", "ANSI_936"});
  const std::shared_ptr<Dxf_Document> document = Dxf_Document::open(file.path);
  const size_t tc = *find(*document, file.handles.at("TC"));
  EXPECT_EQ(document->entities()[tc].text_string, "总计 7");
  document->set_text(tc, "合计 8");
  EXPECT_EQ(test::ezdxf_text(file.path, file.handles.at("TC")), "合计 8");
  // Written as GBK bytes, not escaped.
  EXPECT_NE(test::read_file(file.path).find("\xBA\xCF\xBC\xC6 8"), std::string::npos);
}

TEST(Dxf_Document, FilesThatAreNotAsciiDxfAreRefusedWithTheReason) {
  Temporary_Dir dir;
  const Drawing_File binary = test::make_drawing(dir.path(), "R2000", "binary.dxf", {"--binary"});
  const std::string good = test::read_file(test::make_drawing(dir.path(), "R2000").path);
  write_file(dir.path() + "/truncated.dxf", good.substr(0, good.size() / 2));
  // Cut just before the last EOF, so the groups are whole but the end marker is gone.
  write_file(dir.path() + "/no-eof.dxf", good.substr(0, good.rfind("EOF")));
  write_file(dir.path() + "/text.dxf", "This is not a drawing.\n");
  write_file(dir.path() + "/empty.dxf", "");
  // Built with an explicit length of 12, because the bytes contain NULs at which a plain C string
  // would stop.
  write_file(dir.path() + "/dwg.dxf", std::string("AC1032\0\0\0\0\0\x01", 12));
  std::filesystem::create_directory(dir.path() + "/folder.dxf");
  ASSERT_EQ(mkfifo((dir.path() + "/fifo.dxf").c_str(), 0600), 0);
  static const struct {
    const char* file;
    const char* reason;
  } k_cases[] = {
      {"binary.dxf", "binary DXF"},    {"truncated.dxf", "truncated"},
      {"no-eof.dxf", "truncated"},     {"text.dxf", "is not a DXF drawing (line 1"},
      {"empty.dxf", "is empty"},       {"dwg.dxf", "is a DWG drawing"},
      {"missing.dxf", "No such file"}, {"folder.dxf", "Is a directory"},
  };
  for (const auto& c : k_cases) {
    const std::string path = dir.path() + "/" + c.file;
    try {
      Dxf_Document::open(path);
      ADD_FAILURE() << c.file << " was read";
    } catch (const Dxf_Error& e) {
      const std::string message = e.what();
      // Each message must give both the reason and the path, including for missing.dxf, which is
      // never created.
      EXPECT_NE(message.find(c.reason), std::string::npos) << c.file << ": " << message;
      EXPECT_NE(message.find(path), std::string::npos) << message;
    }
  }
}

// A drawing without handles (old R12 writers): texts are found by their
// place instead. Line ends are CR LF, as on the system the format comes
// from.
TEST(Dxf_Document, FilesWithoutHandles) {
  // No HEADER section and no handle groups, so version() and every handle stay empty and texts are
  // known only by their position in the file.
  const std::string drawing =
      "  0\r\nSECTION\r\n  2\r\nENTITIES\r\n"
      "  0\r\nTEXT\r\n  8\r\n0\r\n 10\r\n0.0\r\n 20\r\n0.0\r\n 40\r\n2.0\r\n  1\r\n12\r\n"
      "  0\r\nTEXT\r\n  8\r\n0\r\n 10\r\n0.0\r\n 20\r\n5.0\r\n 40\r\n2.0\r\n  1\r\n34 m\r\n"
      "  0\r\nENDSEC\r\n  0\r\nEOF\r\n";
  Temporary_Dir dir;
  const std::string path = dir.path() + "/plain.dxf";
  write_file(path, drawing);
  const std::shared_ptr<Dxf_Document> document = Dxf_Document::open(path);
  ASSERT_EQ(document->entities().size(), 2u);
  EXPECT_EQ(document->entities()[1].text_string, "34 m");
  EXPECT_EQ(document->entities()[1].handle, "");
  EXPECT_EQ(document->version(), "");
  // Index 1 is the second TEXT; the expected file is the original with only "34 m" replaced, so
  // the CR LF line ends and the first text stay unchanged.
  document->set_text(1, "56");
  std::string expected = drawing;
  expected.replace(expected.find("34 m"), 4, "56");
  EXPECT_EQ(test::read_file(path), expected);
  EXPECT_EQ(document->entities()[0].text_string, "12");
}

}  // namespace
}  // namespace qz::pilko::dxf
