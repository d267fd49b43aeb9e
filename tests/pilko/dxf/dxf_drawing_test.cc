/*
 * Tests the Dxf_Drawing automation object as clsTov drives it. Each fixture writes a test drawing,
 * opens it through the automation Open call and replaces the pick source with Scripted_Picks,
 * which answers picks from a queue of clicks and escapes and records every prompt. A test queues
 * answers with click and escape, then calls a clsTov operation or an automation member. It then
 * checks the returned string, the prompts shown, that the queue was used up, and the file on disk.
 * Failures surface as Automation_Error, whose source, number and description are checked.
 */
#include "pilko/dxf/dxf_drawing.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pilko/cls_tov.h"
#include "pilko/dxf/drawing_fixture.h"
#include "pilko/mod_tov.h"
#include "pilko/platform/automation_error.h"
#include "pilko/platform/object.h"
#include "pilko/test_process.h"

namespace qz::pilko::dxf {
namespace {

using platform::Automation_Error;
using platform::Object;
using platform::Variant;

// A user who clicks at scripted points: entities are found under the
// point as the pick view finds them.
class Scripted_Picks final : public Pick_Source {
 public:
  // One scripted reaction of the user: an Esc when cancel is true, in which case at is unused,
  // otherwise a click at at.
  struct Answer {
    bool cancel;
    Point at;
  };

  // The answer queue and prompt list are borrowed, so the caller must keep both alive as long as
  // the picker is used.
  Scripted_Picks(std::shared_ptr<Dxf_Document> document, std::deque<Answer>* answers,
                 std::vector<std::string>* prompts)
      : document_(std::move(document)), answers_(answers), prompts_(prompts) {}

  void show() override {}

  // Takes clicks from the front of the queue until one lands on an entity, and returns that
  // entity's index with the click point. For example, the queue {k_nothing, k_t4} drops the miss
  // at k_nothing and returns the text under k_t4.
  std::optional<Entity_Pick> pick_entity(const std::string& prompt) override {
    prompts_->push_back(prompt);
    // Clicks that miss are ignored, as in the view: the next one counts.
    while (!answers_->empty() && !answers_->front().cancel) {
      const Point at = next()->at;
      if (const std::optional<size_t> hit = document_->entity_at(at, 0.2)) {
        return Entity_Pick{*hit, at};
      }
    }
    // Reached on an empty queue or on a cancel at the front; popping here uses up the cancel so
    // that it does not answer the next pick as well.
    next();
    return std::nullopt;
  }

  // The base point is ignored; each point pick uses exactly one answer, and a cancel or an empty
  // queue gives no point.
  std::optional<Point> pick_point(const std::optional<Point>&, const std::string& prompt) override {
    prompts_->push_back(prompt);
    return point();
  }

  std::optional<Point> pick_corner(Point, const std::string& prompt) override {
    prompts_->push_back(prompt);
    return point();
  }

 private:
  // An empty queue gives nullopt, so a pick with no scripted answer acts like an Esc.
  std::optional<Answer> next() {
    if (answers_->empty()) return std::nullopt;
    const Answer a = answers_->front();
    answers_->pop_front();
    return a;
  }
  std::optional<Point> point() {
    const std::optional<Answer> a = next();
    if (!a || a->cancel) return std::nullopt;
    return a->at;
  }

  std::shared_ptr<Dxf_Document> document_;
  std::deque<Answer>* answers_;
  std::vector<std::string>* prompts_;
};

// Where to click on the test drawing (make_drawing.py).
constexpr Point k_t3{1, 1.25};       // "3"
constexpr Point k_t4{12, 1};         // "4 pcs"
constexpr Point k_tx{21, 1};         // "x"
constexpr Point k_t125{31, 1};       // "12.50 m"
constexpr Point k_tc{1, 11};         // "总计 7"
constexpr Point k_m{2, 29};          // MTEXT "12.5\Pnext line"
constexpr Point k_line{30, -5};      // LINE
constexpr Point k_circle{73, 0};     // CIRCLE
constexpr Point k_insert{100.5, 1};  // block TAG's text "99"
// Lies on no entity; used to show that a missed click is skipped.
constexpr Point k_nothing{50, 20};

class Drawing_Object : public ::testing::Test {
 protected:
  // The picker is built after Open so that it holds the document Open read; clsTov gets the
  // drawing last, once picks can be answered.
  void SetUp() override {
    file_ = test::make_drawing(dir_.path(), "R2000");
    drawing_ = Dxf_Drawing::create();
    // draw_ is the automation face that clsTov and the tests call; drawing_ stays for members only
    // the C++ class has, such as set_pick_source.
    draw_ = Object::adopt(drawing_);
    draw_.call("Open", {file_.path});
    drawing_->set_pick_source(
        std::make_unique<Scripted_Picks>(drawing_->document(), &answers_, &prompts_));
    tov_ = clsTov::create();
    tov_->LetDrawObj(draw_);
  }

  // The drawing is detached from clsTov before clsTov is released.
  void TearDown() override {
    tov_->LetDrawObj(Object());
    tov_->release();
  }

  // These only queue answers; nothing happens until a pick takes them.
  void click(Point at) { answers_.push_back({false, at}); }
  void escape() { answers_.push_back({true, {}}); }

  // Goes through Utility.GetEntity as an automation client would: the entity comes back in
  // args[0], the picked point in args[1], and "pick" is the prompt.
  Object entity_at(Point at) {
    click(at);
    std::vector<Variant> args{Variant(), Variant(), "pick"};
    Object::from(draw_.property("Utility")).call("GetEntity", args);
    return Object::from(args[0]);
  }

  test::Temporary_Dir dir_;
  test::Drawing_File file_;
  Dxf_Drawing* drawing_ = nullptr;
  Object draw_;
  clsTov* tov_ = nullptr;
  std::deque<Scripted_Picks::Answer> answers_;
  std::vector<std::string> prompts_;
};

// Only a leading number counts: "12.50 m" gives "12.5", and the MTEXT gives "12.5" from its first
// line. "总计 7" gives "0" because it does not start with a number. A line, a block insert or an Esc
// gives "".
TEST_F(Drawing_Object, GetCADTextReadsThePickedTextsNumber) {
  static const struct {
    Point at;
    bool escape;
    const char* want;
  } k_cases[] = {
      {k_t125, false, "12.5"}, {k_t3, false, "3"},    {k_m, false, "12.5"}, {k_tc, false, "0"},
      {k_line, false, ""},     {k_insert, false, ""}, {{}, true, ""},
  };
  for (const auto& c : k_cases) {
    if (c.escape) {
      escape();
    } else {
      click(c.at);
    }
    EXPECT_EQ(tov_->GetCADText(), c.want) << c.at.x << "," << c.at.y;
    EXPECT_EQ(prompts_.back(), "请选择数字");
    // Each case must use exactly its one answer, or a leftover click would answer the next case's
    // pick.
    EXPECT_TRUE(answers_.empty());
  }
  // Clicks on empty space do not end the pick.
  click(k_nothing);
  // The miss at k_nothing is skipped within the same pick, so k_t4 answers it and "4 pcs" reads as
  // "4".
  click(k_t4);
  EXPECT_EQ(tov_->GetCADText(), "4");
}

// Each operation asks for two picks and returns the expression built from their numbers, not its
// value. A text without a number counts as 0, as "x" does in "4*0", but a circle as the second
// pick turns the whole answer into "0".
TEST_F(Drawing_Object, TwoEntityOperations) {
  // Plain functions rather than member pointers: GCC's UBSan misreads calls
  // through the latter.
  using Operation = std::string (*)(clsTov&);
  // Lambdas that capture nothing convert to plain function pointers.
  const Operation add = [](clsTov& t) { return t.FunAdd(); };
  const Operation subtract = [](clsTov& t) { return t.FunSubtract(); };
  const Operation multiply = [](clsTov& t) { return t.FunMultiply(); };
  const Operation divide = [](clsTov& t) { return t.FunDivision(); };
  const struct {
    Operation operation;
    Point first, second;
    const char* want;
    const char* prompts[2];
  } k_cases[] = {
      {add, k_t3, k_t4, "3+4", {"请选择被加数", "请选择加数"}},
      {subtract, k_t125, k_t3, "12.5-3", {"请选择被减数", "请选择减数"}},
      {multiply, k_t4, k_tx, "4*0", {"请选择被乘数", "请选择乘数"}},
      {divide, k_m, k_t4, "12.5/4", {"请选择被除数", "请选择除数"}},
      {add, k_t3, k_circle, "0", {"请选择被加数", "请选择加数"}},
  };
  for (const auto& c : k_cases) {
    // Cleared so that the check sees only this case's two prompts.
    prompts_.clear();
    click(c.first);
    click(c.second);
    EXPECT_EQ(c.operation(*tov_), c.want);
    EXPECT_EQ(prompts_, (std::vector<std::string>{c.prompts[0], c.prompts[1]}));
  }
  // Esc at the second pick: nothing.
  click(k_t3);
  // The first pick was valid, yet an Esc at the second still gives "".
  escape();
  EXPECT_EQ(tov_->FunAdd(), "");
}

// The two clicks are the window's corners. Texts it crosses are joined in the same order whichever
// corner comes first, and the line it takes in is skipped. Fewer than two texts give "".
TEST_F(Drawing_Object, MultiOperationsJoinTheTextsTheWindowCrosses) {
  static const struct {
    Point first, second;
    char op;
    const char* want;
  } k_cases[] = {
      {{-1, -1}, {21, 1}, '+', "3+4+0"},  // "3", "4 pcs", "x"
      {{21, 1}, {-1, -1}, '*', "3*4*0"},  // dragged the other way
      {{-1, -6}, {12, 1}, '+', "3+4"},    // and the line, which is skipped
      {{29, -1}, {31, 1}, '+', ""},       // one text only
      {{60, -2}, {110, 2}, '+', ""},      // circle, arc, polyline, block: no texts
  };
  for (const auto& c : k_cases) {
    prompts_.clear();
    click(c.first);
    click(c.second);
    EXPECT_EQ(c.op == '+' ? tov_->MultiAdd() : tov_->MultiMultiply(), c.want)
        << c.first.x << "," << c.first.y;
    EXPECT_EQ(prompts_, (std::vector<std::string>{"请选择第一个角点", "请选择第二个角点"}));
  }
  // The set stays in the drawing with what the last window selected.
  const Object set =
      Object::from(Object::from(draw_.property("SelectionSets")).call("Item", {"TEXTSET"}));
  EXPECT_EQ(set.property("Count").to_long(), 4);
  EXPECT_EQ(set.property("Name").to_text(), "TEXTSET");
  // Esc at the second corner selects nothing.
  click({-1, -1});
  escape();
  EXPECT_EQ(tov_->MultiAdd(), "");
}

// ModifyCADText writes its argument into the picked text and saves the file. An independent ezdxf
// read confirms the file, and GetCADText confirms the drawing in memory.
TEST_F(Drawing_Object, ModifyCADTextWritesThePickedText) {
  std::string result = "7.25";
  click(k_t4);
  tov_->ModifyCADText(result);
  EXPECT_EQ(prompts_.back(), "请选择待修改数字");
  EXPECT_EQ(test::ezdxf_text(file_.path, file_.handles.at("T4")), "7.25");
  click(k_t4);
  EXPECT_EQ(tov_->GetCADText(), "7.25");
  // A line is not written into.
  const std::string before = test::read_file(file_.path);
  click(k_line);
  tov_->ModifyCADText(result);
  EXPECT_EQ(test::read_file(file_.path), before);
}

// "layer" in lower case is answered like the other members. A line has no TextString, so reading
// it raises k_err_no_such_member and writing it raises too. Explode is not offered on a text.
TEST_F(Drawing_Object, EntitiesAnswerTheirMembers) {
  const Object text = entity_at(k_t3);
  EXPECT_EQ(text.property("ObjectName").to_text(), "AcDbText");
  EXPECT_EQ(text.property("TextString").to_text(), "3");
  EXPECT_EQ(text.property("Handle").to_text(), file_.handles.at("T3"));
  EXPECT_EQ(text.property("layer").to_text(), "NUMBERS");
  const Object line = entity_at(k_line);
  EXPECT_EQ(line.property("ObjectName").to_text(), "AcDbLine");
  // Only texts have a text.
  try {
    line.property("TextString");
    FAIL();
  } catch (const Automation_Error& e) {
    EXPECT_EQ(e.number(), platform::k_err_no_such_member);
  }
  EXPECT_THROW(line.set_property("TextString", "1"), Automation_Error);
  EXPECT_THROW(text.call("Explode"), Automation_Error);
  // The picked point comes back in the second argument.
  click(k_t3);
  std::vector<Variant> args{Variant(), Variant(), "pick"};
  Object::from(draw_.property("Utility")).call("GetEntity", args);
  // The point comes back as three reals, with z set to 0.
  EXPECT_EQ(args[1].to_reals(), (std::vector<double>{k_t3.x, k_t3.y, 0}));
}

TEST_F(Drawing_Object, FailingMembersRaiseWithTheReason) {
  const Object sets = Object::from(draw_.property("SelectionSets"));
  // Returns the description, or "(no error)" when nothing was raised, so a missing error fails the
  // find check. It also checks that each error names k_drawing_source.
  auto description = [](auto&& call) {
    try {
      call();
    } catch (const Automation_Error& e) {
      EXPECT_EQ(e.source(), k_drawing_source);
      return e.description();
    }
    return std::string("(no error)");
  };
  EXPECT_NE(description([&] { sets.call("Item", {"NOPE"}); }).find("No selection set named NOPE"),
            std::string::npos);
  const Object set = Object::from(sets.call("Add", {"Mine"}));
  // "MINE" collides with "Mine", so set names are compared without regard to case.
  EXPECT_NE(description([&] { sets.call("Add", {"MINE"}); }).find("already exists"),
            std::string::npos);
  EXPECT_NE(description([&] {
              set.call("Select", {3, std::vector<double>{0, 0, 0}, std::vector<double>{1, 1, 0}});
            }).find("not supported"),
            std::string::npos);
  // Mode 5 selects every shown entity, 13 in the test drawing. With 13 members, Item 13 is out of
  // range.
  set.call("Select", {5});
  EXPECT_EQ(set.property("Count").to_long(), 13);  // every shown entity
  EXPECT_NE(description([&] { set.call("Item", {13}); }).find("No member 13"), std::string::npos);
  // An Esc makes GetPoint raise an error saying it was cancelled, rather than return an empty
  // point.
  escape();
  EXPECT_NE(description([&] {
              Object::from(draw_.property("Utility")).call("GetPoint", {Variant::missing(), "p"});
            }).find("cancelled"),
            std::string::npos);
  // A point must be a point.
  EXPECT_THROW(Object::from(draw_.property("Utility")).call("GetCorner", {"here", "p"}),
               Automation_Error);
  EXPECT_EQ(draw_.property("Name").to_text(), "drawing.dxf");
  EXPECT_EQ(draw_.property("FullName").to_text(), file_.path);

  // A file that cannot be read keeps the drawing that was open.
  EXPECT_NE(
      description([&] { draw_.call("Open", {dir_.path() + "/missing.dxf"}); }).find("No such file"),
      std::string::npos);
  EXPECT_EQ(draw_.property("Name").to_text(), "drawing.dxf");
}

// Appending a newline changes the file after it was read, so writing TextString is refused with a
// raised error. The text in memory keeps "3".
TEST_F(Drawing_Object, SaveFailureReachesTheCallerOfTextString) {
  const Object text = entity_at(k_t3);
  std::ofstream(file_.path, std::ios::app) << "\n";
  try {
    text.set_property("TextString", "5");
    FAIL() << "wrote over a changed file";
  } catch (const Automation_Error& e) {
    EXPECT_NE(e.description().find("在读入后已被改动，未写入；请重新打开"), std::string::npos)
        << e.description();
  }
  EXPECT_EQ(text.property("TextString").to_text(), "3");
  // clsTov passes over it: the text stays as it is.
  std::string result = "5";
  click(k_t3);
  tov_->ModifyCADText(result);
  EXPECT_EQ(test::ezdxf_text(file_.path, file_.handles.at("T3")), "3");
}

// With no file open, clsTov operations return "" and Utility calls raise "No drawing is open".
TEST(Dxf_Drawing, WithoutAFileOrAViewNothingIsPicked) {
  const Object draw = Object::adopt(Dxf_Drawing::create());
  clsTov* tov = clsTov::create();
  tov->LetDrawObj(draw);
  EXPECT_EQ(tov->GetCADText(), "");
  EXPECT_EQ(tov->MultiAdd(), "");
  try {
    Object::from(draw.property("Utility")).call("GetPoint", {Variant::missing(), "p"});
    FAIL();
  } catch (const Automation_Error& e) {
    EXPECT_EQ(e.description(), "No drawing is open");
  }
  // A drawing but no window to pick in.
  const Pick_Source_Factory saved = Dxf_Drawing::pick_source_factory;
  Dxf_Drawing::pick_source_factory = nullptr;
  // A drawing whose ENTITIES section is empty, attached directly instead of read from disk.
  static_cast<Dxf_Drawing*>(draw.get())
      ->attach(Dxf_Document::parse("0\nSECTION\n2\nENTITIES\n0\nENDSEC\n0\nEOF\n", "x.dxf"));
  EXPECT_EQ(tov->GetCADText(), "");
  try {
    draw.call("Activate");
    FAIL();
  } catch (const Automation_Error& e) {
    EXPECT_NE(e.description().find("no window to pick in"), std::string::npos);
  }
  Dxf_Drawing::pick_source_factory = saved;
  tov->LetDrawObj(Object());
  tov->release();
}

}  // namespace
}  // namespace qz::pilko::dxf
