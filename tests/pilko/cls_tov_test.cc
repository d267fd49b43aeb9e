/*
 * Tests clsTov against a Fake_Drawing that writes every automation call into a Call_Log it shares
 * with the fixture, so each test can check both the returned text and the exact calls and prompts.
 * SetUp hands the drawing to clsTov through LetDrawObj, which sets the global modTov::gDraw, and
 * TearDown clears that global again. Table-driven scripts queue picks, escapes, corner points or
 * window contents on the fake before the operation under test uses them. A derived fixture drives
 * the same object through its late-bound invoke entry point.
 */
#include "pilko/cls_tov.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pilko/calc_errors.h"
#include "pilko/fake_drawing.h"
#include "pilko/ltov_ids.h"
#include "pilko/mod_tov.h"
#include "pilko/platform/automation_error.h"
#include "pilko/test_locale.h"

namespace qz::pilko {
namespace {

using platform::Object;
using platform::Variant;
using test::Fake_Drawing;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Public so that the scripts in the case tables can set the scene.
class Cls_Tov : public ::testing::Test {
 public:
  // Members are built in declaration order, so log_ exists before the Fake_Drawing that writes to
  // it; draw_ and tov_ref_ take over the raw pointers, which the tests keep using directly.
  Cls_Tov()
      : log_(std::make_shared<test::Call_Log>()),
        drawing_(new Fake_Drawing(log_)),
        draw_(Object::adopt(drawing_)),
        tov_(clsTov::create()),
        tov_ref_(Object::adopt(tov_)) {}

  // LetDrawObj puts the drawing into modTov::gDraw, and that global outlives the fixture, so
  // TearDown empties it for the next test.
  void SetUp() override { tov_->LetDrawObj(draw_); }
  void TearDown() override { modTov::gDraw = Object(); }

  // Each helper adds an entity of the given class to the fake drawing and returns it, ready to be
  // picked or placed in a window.
  Object text(const std::string& content) { return drawing_->add_entity("AcDbText", content); }
  Object mtext(const std::string& content) { return drawing_->add_entity("AcDbMText", content); }
  Object line() { return drawing_->add_entity("AcDbLine"); }
  Object circle() { return drawing_->add_entity("AcDbCircle"); }

  // Log entries that ask the user something.
  std::vector<std::string> prompts() const {
    std::vector<std::string> out;
    for (const std::string& entry : *log_) {
      // rfind from position 0 can only match at the start, so this keeps the entries that begin
      // with "Utility.", such as the GetEntity prompts.
      if (entry.rfind("Utility.", 0) == 0) out.push_back(entry);
    }
    return out;
  }

  // Declared first, so the number locale is set before anything else is built and is torn down
  // last.
  test::Scoped_Number_Locale locale_;
  std::shared_ptr<test::Call_Log> log_;
  Fake_Drawing* drawing_;
  Object draw_;
  clsTov* tov_;
  Object tov_ref_;
};

// A picked text yields its leading number in shortest form: "12.50 m" gives 12.5, and " -3e2x"
// skips the space and reads -3e2 as -300. A text without a number gives "0", while a non-text
// entity, escape, an empty pick or an unreadable text give an empty result.
TEST_F(Cls_Tov, GetCADText) {
  static const struct {
    const char* name;
    std::function<void(Cls_Tov*)> script;
    const char* want;
  } k_cases[] = {
      {"text", [](Cls_Tov* t) { t->drawing_->pick(t->text("12.50 m")); }, "12.5"},
      {"mtext", [](Cls_Tov* t) { t->drawing_->pick(t->mtext(" -3e2x")); }, "-300"},
      {"no number", [](Cls_Tov* t) { t->drawing_->pick(t->text("abc")); }, "0"},
      {"line", [](Cls_Tov* t) { t->drawing_->pick(t->line()); }, ""},
      {"escape", [](Cls_Tov* t) { t->drawing_->press_escape(); }, ""},
      {"nothing", [](Cls_Tov* t) { t->drawing_->pick_nothing(); }, ""},
      {"unreadable",
       [](Cls_Tov* t) {
         Object o = t->text("5");
         static_cast<test::Fake_Entity*>(o.get())->break_text();
         t->drawing_->pick(o);
       },
       ""},
  };
  for (const auto& c : k_cases) {
    // The log is shared by all cases, so it is cleared each time, and each call must then show
    // exactly one prompt.
    log_->clear();
    c.script(this);
    EXPECT_EQ(tov_->GetCADText(), c.want) << c.name;
    EXPECT_THAT(prompts(), ElementsAre("Utility.GetEntity(<empty>, <empty>, 请选择数字)"))
        << c.name;
  }
}

TEST_F(Cls_Tov, GetCADTextCallsTheMembersInOrder) {
  drawing_->pick(text("7"));
  EXPECT_EQ(tov_->GetCADText(), "7");
  // The Utility object is fetched before the prompt, and the entity's class is checked before its
  // text is read.
  EXPECT_THAT(*log_,
              ElementsAre("Drawing.Utility", "Utility.GetEntity(<empty>, <empty>, 请选择数字)",
                          "Text.ObjectName", "Text.TextString"));
}

TEST_F(Cls_Tov, NumberTextsFollowTheLocale) {
  // With the comma as decimal separator in this scope, 12.50 comes back as "12,5".
  test::Scoped_Number_Locale comma(',', '.');
  drawing_->pick(text("12.50 m"));
  EXPECT_EQ(tov_->GetCADText(), "12,5");
}

// With gDraw empty, each operation returns an empty result and ModifyCADText leaves its argument
// alone; the empty log shows that none of them touched the drawing.
TEST_F(Cls_Tov, EveryDrawingOperationBeforeLetDrawObjReturnsEmpty) {
  modTov::gDraw = Object();
  EXPECT_EQ(tov_->GetCADText(), "");
  EXPECT_EQ(tov_->FunAdd(), "");
  EXPECT_EQ(tov_->FunSubtract(), "");
  EXPECT_EQ(tov_->FunMultiply(), "");
  EXPECT_EQ(tov_->FunDivision(), "");
  EXPECT_EQ(tov_->MultiAdd(), "");
  EXPECT_EQ(tov_->MultiMultiply(), "");
  std::string result = "42";
  tov_->ModifyCADText(result);
  EXPECT_EQ(result, "42");
  EXPECT_TRUE(log_->empty());
}

TEST_F(Cls_Tov, TwoEntityOperations) {
  using Operation = std::string (clsTov::*)();
  static const struct {
    Operation operation;
    const char* first_prompt;
    const char* second_prompt;
    char op;
  } k_operations[] = {
      {&clsTov::FunAdd, "请选择被加数", "请选择加数", '+'},
      {&clsTov::FunSubtract, "请选择被减数", "请选择减数", '-'},
      {&clsTov::FunMultiply, "请选择被乘数", "请选择乘数", '*'},
      {&clsTov::FunDivision, "请选择被除数", "请选择除数", '/'},
  };
  // The operations return an expression text such as "3+4" rather than computing it. A non-text or
  // unreadable entity in either pick makes the result "0", while a cancelled or empty pick makes
  // it empty.
  static const struct {
    const char* name;
    std::function<void(Cls_Tov*)> script;
    std::string want;  // "#" stands for the operator
  } k_cases[] = {
      {"texts",
       [](Cls_Tov* t) {
         t->drawing_->pick(t->text("3"));
         t->drawing_->pick(t->mtext("4 pcs"));
       },
       "3#4"},
      {"decimals",
       [](Cls_Tov* t) {
         t->drawing_->pick(t->text("12.50 m"));
         t->drawing_->pick(t->text("-0.5"));
       },
       "12.5#-0.5"},
      {"text and circle",
       [](Cls_Tov* t) {
         t->drawing_->pick(t->text("3"));
         t->drawing_->pick(t->circle());
       },
       "0"},
      {"line and text",
       [](Cls_Tov* t) {
         t->drawing_->pick(t->line());
         t->drawing_->pick(t->text("3"));
       },
       "0"},
      {"escape first",
       [](Cls_Tov* t) {
         t->drawing_->press_escape();
         t->drawing_->pick(t->text("3"));
       },
       ""},
      {"escape second",
       [](Cls_Tov* t) {
         t->drawing_->pick(t->text("3"));
         t->drawing_->press_escape();
       },
       ""},
      {"nothing picked",
       [](Cls_Tov* t) {
         t->drawing_->pick_nothing();
         t->drawing_->pick_nothing();
       },
       ""},
      {"unreadable text",
       [](Cls_Tov* t) {
         Object o = t->text("5");
         static_cast<test::Fake_Entity*>(o.get())->break_text();
         t->drawing_->pick(t->text("3"));
         t->drawing_->pick(o);
       },
       "0"},
  };
  for (const auto& operation : k_operations) {
    for (const auto& c : k_cases) {
      log_->clear();
      c.script(this);
      std::string want = c.want;
      // Replaces each # with the operation's character, so "12.5#-0.5" becomes "12.5/-0.5" for
      // division.
      for (char& ch : want) {
        if (ch == '#') ch = operation.op;
      }
      clsTov* tov = tov_;
      const std::string got = (tov->*operation.operation)();
      EXPECT_EQ(got, want) << operation.op << " " << c.name;
      // Both prompts are shown even when the first pick is cancelled.
      EXPECT_THAT(prompts(), ElementsAre(std::string("Utility.GetEntity(<empty>, <empty>, ") +
                                             operation.first_prompt + ")",
                                         std::string("Utility.GetEntity(<empty>, <empty>, ") +
                                             operation.second_prompt + ")"))
          << operation.op << " " << c.name;
    }
  }
}

TEST_F(Cls_Tov, MultiEntityOperations) {
  // Each call asks for two window corners, so two points are queued before it. The numbers of the
  // texts are joined in window order with + or *, a text without a number counting as 0 and other
  // entities being skipped. One entity, an empty window or a window without text give an empty
  // result, while "5" together with a line gives "5".
  static const struct {
    const char* name;
    std::function<void(Cls_Tov*)> window;
    const char* sum;
    const char* product;
  } k_cases[] = {
      {"one text", [](Cls_Tov* t) { t->drawing_->window = {t->text("5")}; }, "", ""},
      {"empty window", [](Cls_Tov* t) { t->drawing_->window = {}; }, "", ""},
      {"three texts",
       [](Cls_Tov* t) {
         t->drawing_->window = {t->text("1"), t->mtext("2"), t->text("x")};
       },
       "1+2+0", "1*2*0"},
      {"texts among other entities",
       [](Cls_Tov* t) {
         t->drawing_->window = {t->line(), t->text("2.50"), t->circle(), t->mtext("-4 m"),
                                t->line()};
       },
       "2.5+-4", "2.5*-4"},
      {"one text and a line",
       [](Cls_Tov* t) {
         t->drawing_->window = {t->text("5"), t->line()};
       },
       "5", "5"},
      {"no text",
       [](Cls_Tov* t) {
         t->drawing_->window = {t->line(), t->circle()};
       },
       "", ""},
  };
  for (const auto& c : k_cases) {
    c.window(this);
    drawing_->point(0, 0);
    drawing_->point(10, 10);
    EXPECT_EQ(tov_->MultiAdd(), c.sum) << c.name;
    drawing_->point(0, 0);
    drawing_->point(10, 10);
    EXPECT_EQ(tov_->MultiMultiply(), c.product) << c.name;
  }
}

TEST_F(Cls_Tov, MultiAddCreatesTheSelectionSetOnceAndClearsItEachTime) {
  drawing_->window = {text("1"), text("2")};
  drawing_->point(0, 0);
  drawing_->point(10, 10);
  EXPECT_EQ(tov_->MultiAdd(), "1+2");
  // Item finds no TEXTSET on the first run, so Add creates it; Clear runs before any corner is
  // asked for, GetCorner gets the first point (0,0,0) as its base, and each member is read by
  // index after Count.
  EXPECT_THAT(*log_, ElementsAreArray({
                         "Drawing.SelectionSets",
                         "SelectionSets.Item(TEXTSET)",
                         "Drawing.SelectionSets",
                         "SelectionSets.Add(TEXTSET)",
                         "Set.Clear()",
                         "Drawing.Utility",
                         "Utility.GetPoint(<missing>, 请选择第一个角点)",
                         "Drawing.Utility",
                         "Utility.GetCorner((0,0,0), 请选择第二个角点)",
                         "Set.Select(1, (0,0,0), (10,10,0))",
                         "Set.Count",
                         "Set.Item(0)",
                         "Text.ObjectName",
                         "Text.TextString",
                         "Set.Item(1)",
                         "Text.ObjectName",
                         "Text.TextString",
                     }));
  // The second run finds the set, and the first window's members are gone.
  log_->clear();
  drawing_->window = {text("3"), text("4")};
  drawing_->point(0, 0);
  drawing_->point(10, 10);
  EXPECT_EQ(tov_->MultiAdd(), "3+4");
  // Entry 0 is Drawing.SelectionSets again; this time Item finds the set and Clear follows with no
  // Add, and the one set holds only the second window's two texts.
  EXPECT_EQ((*log_)[1], "SelectionSets.Item(TEXTSET)");
  EXPECT_EQ((*log_)[2], "Set.Clear()");
  EXPECT_EQ(drawing_->sets().size(), 1u);
  EXPECT_EQ(drawing_->sets()["TEXTSET"].size(), 2u);
}

TEST_F(Cls_Tov, MultiAddWithCancelledCornersReturnsEmpty) {
  drawing_->window = {text("1"), text("2")};
  drawing_->sets()["TEXTSET"] = {text("8"), text("9")};  // left over from an earlier run
  // Escaping the first corner, or the second corner after a first point, gives an empty result
  // instead of one built from the leftover 8 and 9.
  drawing_->point_escape();
  EXPECT_EQ(tov_->MultiAdd(), "");
  drawing_->point(0, 0);
  drawing_->point_escape();
  EXPECT_EQ(tov_->MultiMultiply(), "");
}

TEST_F(Cls_Tov, ModifyCADText) {
  // The picked text receives the string, and the string passed by reference comes back unchanged.
  // A picked line is only asked for its class, which ends the log, and an escape leaves just two
  // entries: the Utility fetch and the prompt.
  Object target = text("old");
  drawing_->pick(target);
  std::string result = "0.67";
  tov_->ModifyCADText(result);
  EXPECT_EQ(static_cast<test::Fake_Entity*>(target.get())->text(), "0.67");
  EXPECT_EQ(result, "0.67");
  EXPECT_THAT(prompts(), ElementsAre("Utility.GetEntity(<empty>, <empty>, 请选择待修改数字)"));
  EXPECT_EQ(log_->back(), "Text.TextString=0.67");

  log_->clear();
  Object other = line();
  drawing_->pick(other);
  tov_->ModifyCADText(result);
  EXPECT_EQ(log_->back(), "Entity.ObjectName");

  log_->clear();
  drawing_->press_escape();
  tov_->ModifyCADText(result);
  EXPECT_EQ(log_->size(), 2u);
}

// The late-bound face of the class, as scripts and the pilko command use it.
class Cls_Tov_Dispatch : public Cls_Tov {
 protected:
  // When the caller passes no error, a local Exception_Info is passed instead, so the callee
  // always receives a place for the error details.
  platform::Hresult invoke(const char* name, std::vector<Variant> args, Variant* result,
                           platform::Exception_Info* error = nullptr,
                           uint16_t kind = platform::k_invoke_method) {
    platform::Exception_Info ignored;
    return tov_->invoke(name, kind, args.data(), args.size(), result,
                        error != nullptr ? error : &ignored);
  }
};

TEST_F(Cls_Tov_Dispatch, MembersAreCalledByNameInAnyLetterCase) {
  Variant result;
  // 2^3^2 giving 64 shows that ^ groups from the left: (2^3)^2 is 64, where 2^(3^2) would be 512.
  // The lowercase name with the method and get flags together is accepted as well.
  ASSERT_EQ(invoke("EvaluateExpr", {"2^3^2"}, &result), platform::k_s_ok);
  EXPECT_EQ(result.to_double(), 64);
  ASSERT_EQ(invoke("evaluateexpr", {"1+1"}, &result, nullptr,
                   platform::k_invoke_method | platform::k_invoke_get),
            platform::k_s_ok);
  EXPECT_EQ(result.to_double(), 2);

  modTov::gDraw = Object();
  // Through invoke, LetDrawObj stores the very same object in gDraw; a null dispatch later empties
  // it.
  ASSERT_EQ(invoke("LetDrawObj", {draw_.value()}, &result), platform::k_s_ok);
  EXPECT_EQ(modTov::gDraw.get(), draw_.get());
  drawing_->pick(text("5"));
  ASSERT_EQ(invoke("GETCADTEXT", {}, &result), platform::k_s_ok);
  EXPECT_EQ(result.to_text(), "5");

  ASSERT_EQ(invoke("LetDrawObj", {Variant(static_cast<platform::Dispatch*>(nullptr))}, &result),
            platform::k_s_ok);
  EXPECT_FALSE(modTov::gDraw);
}

TEST_F(Cls_Tov_Dispatch, ErrorsComeBackAsExceptionInfo) {
  Variant result;
  platform::Exception_Info error;
  // An evaluation error comes back as DISP_E_EXCEPTION, with its number, the source "Pilko" and
  // its message filled in.
  ASSERT_EQ(invoke("EvaluateExpr", {"(1+2"}, &result, &error), platform::k_disp_e_exception);
  EXPECT_EQ(error.number, k_err_missing_paren);
  EXPECT_EQ(error.source, "Pilko");
  EXPECT_EQ(error.description, k_text_missing_paren);

  // An unknown name, no argument, a missing argument and an extra argument each give their own
  // code; a put on a method counts as a member that was not found.
  EXPECT_EQ(invoke("Evaluate", {"1"}, &result), platform::k_disp_e_member_not_found);
  EXPECT_EQ(invoke("EvaluateExpr", {}, &result), platform::k_disp_e_bad_param_count);
  EXPECT_EQ(invoke("EvaluateExpr", {Variant::missing()}, &result),
            platform::k_disp_e_bad_param_count);
  EXPECT_EQ(invoke("GetCADText", {"x"}, &result), platform::k_disp_e_bad_param_count);
  EXPECT_EQ(invoke("GetCADText", {"x"}, &result, nullptr, platform::k_invoke_put),
            platform::k_disp_e_member_not_found);
  ASSERT_EQ(invoke("LetDrawObj", {"not an object"}, &result, &error), platform::k_disp_e_exception);
  EXPECT_EQ(error.number, platform::k_err_type_mismatch);
  // No form in this build: a clear error, not a crash.
  ASSERT_EQ(invoke("ShowTovForm", {}, &result, &error), platform::k_disp_e_exception);
  EXPECT_FALSE(error.description.empty());
}

TEST_F(Cls_Tov_Dispatch, ModifyCADTextTakesItsTextByReference) {
  Object target = text("old");
  drawing_->pick(target);
  std::vector<Variant> args{Variant("1.5")};
  // Called with null result and error pointers, which the method accepts; the entity takes the
  // text and args[0] still reads "1.5" afterwards.
  ASSERT_EQ(
      tov_->invoke("ModifyCADText", platform::k_invoke_method, args.data(), 1, nullptr, nullptr),
      platform::k_s_ok);
  EXPECT_EQ(static_cast<test::Fake_Entity*>(target.get())->text(), "1.5");
  EXPECT_EQ(args[0].to_text(), "1.5");
}

TEST_F(Cls_Tov, AnswersItsInterfaces) {
  void* out = nullptr;
  for (const platform::Guid& iid :
       {platform::k_iid_unknown, platform::k_iid_dispatch, k_iid_clsTov}) {
    // Each supported interface returns the same Dispatch pointer; a successful query adds a
    // reference, which is released right away to keep the count balanced.
    ASSERT_EQ(tov_->query_interface(iid, &out), platform::k_s_ok);
    EXPECT_EQ(out, static_cast<platform::Dispatch*>(tov_));
    tov_->release();
  }
  // An interface the class does not support gives no-interface and sets out to null.
  EXPECT_EQ(tov_->query_interface(platform::k_iid_class_factory, &out), platform::k_e_no_interface);
  EXPECT_EQ(out, nullptr);
}

TEST(Mod_Tov, TheFormInstanceIsCreatedOnceOnFirstUse) {
  // gTov builds the shared instance on first use and returns it again after that; 1+2*3 giving 7
  // shows that * binds tighter than +.
  clsTov& first = modTov::gTov();
  EXPECT_EQ(&modTov::gTov(), &first);
  EXPECT_EQ(first.EvaluateExpr("1+2*3"), 7);
  modTov::release_gTov();
}

}  // namespace
}  // namespace qz::pilko
