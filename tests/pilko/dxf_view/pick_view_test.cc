// The pick view driven as a user drives it: clicks, keys, the wheel and
// the calculator's drawing keys, on Qt's offscreen platform, over drawings
// made by ezdxf.
#include "pilko/dxf_view/pick_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <deque>
#include <fstream>
#include <functional>
#include <string>

#include "pilko/cls_tov.h"
#include "pilko/dxf/drawing_fixture.h"
#include "pilko/dxf/dxf_drawing.h"
#include "pilko/dxf_view/view_opener.h"
#include "pilko/form/form_opener.h"
#include "pilko/form/tov_form.h"
#include "pilko/mod_tov.h"
#include "pilko/platform/object.h"
#include "pilko/test_process.h"

namespace qz::pilko::dxf_view {
namespace {

using dxf::Point;
using platform::Object;

// Where things are in the test drawing (make_drawing.py).
constexpr Point k_t3{1, 1.25};
constexpr Point k_t4{12, 1};
constexpr Point k_t125{31, 1};
constexpr Point k_line{30, -5};
constexpr Point k_nothing{50, 20};
constexpr Point k_frozen_text{1, -19};

class Pick_View_Test : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = test::make_drawing(dir_.path(), "R2000");
    install();
    drawing_ = Object::adopt(dxf::Dxf_Drawing::create());
    drawing_.call("Open", {file_.path});
    tov_ = clsTov::create();
    tov_->LetDrawObj(drawing_);
    drawing_.call("Activate");
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == "PickView" && w->isVisible()) view_ = static_cast<Pick_View*>(w);
    }
    ASSERT_NE(view_, nullptr);
    QApplication::processEvents();
    // Each time a pick waits, the next scripted action runs inside it.
    view_->on_waiting = [this] {
      QTimer::singleShot(0, view_, [this] {
        ASSERT_FALSE(actions_.empty()) << "a pick waited with nothing scripted";
        std::function<void()> action = std::move(actions_.front());
        actions_.pop_front();
        action();
      });
    };
  }

  void TearDown() override {
    tov_->LetDrawObj(Object());
    tov_->release();
    drawing_ = Object();
    EXPECT_TRUE(actions_.empty());
  }

  QPoint at(Point p) const { return view_->to_area(p).toPoint(); }

  // Scripted answers to the coming picks.
  void click(Point p) {
    actions_.push_back([this, p] {
      prompts_.push_back(view_->status().toStdString());
      QTest::mouseClick(view_->area(), Qt::LeftButton, {}, at(p));
    });
  }
  // A click that does not answer the pick, followed by one that does.
  void miss_then_click(Point miss, Point p) {
    actions_.push_back([this, miss, p] {
      QTest::mouseClick(view_->area(), Qt::LeftButton, {}, at(miss));
      EXPECT_TRUE(view_->picking());
      QTest::mouseClick(view_->area(), Qt::LeftButton, {}, at(p));
    });
  }
  void escape() {
    actions_.push_back([this] { QTest::keyClick(view_->area(), Qt::Key_Escape); });
  }
  void then(std::function<void()> action) { actions_.push_back(std::move(action)); }

  void move_mouse(Point p) {
    QMouseEvent move(QEvent::MouseMove, QPointF(at(p)), view_->area()->mapToGlobal(QPointF(at(p))),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view_->area(), &move);
  }

  QColor pixel(Point p) { return view_->area()->grab().toImage().pixelColor(at(p)); }

  test::Temporary_Dir dir_;
  test::Drawing_File file_;
  Object drawing_;
  clsTov* tov_ = nullptr;
  Pick_View* view_ = nullptr;
  std::deque<std::function<void()>> actions_;
  std::vector<std::string> prompts_;
};

TEST_F(Pick_View_Test, GetEntityWaitsForAClickOnAnEntity) {
  click(k_t125);
  EXPECT_EQ(tov_->GetCADText(), "12.5");
  ASSERT_EQ(prompts_.size(), 1u);
  EXPECT_NE(prompts_[0].find("请选择数字"), std::string::npos) << prompts_[0];
  EXPECT_FALSE(view_->picking());
  EXPECT_EQ(view_->status().toStdString().find("请选择数字"), std::string::npos);

  miss_then_click(k_nothing, k_t3);
  EXPECT_EQ(tov_->GetCADText(), "3");
  click(k_line);
  EXPECT_EQ(tov_->GetCADText(), "");
  // Esc cancels: GetEntity fails and the operation answers "".
  escape();
  EXPECT_EQ(tov_->GetCADText(), "");
  // So does closing the window; the next pick shows it again.
  then([this] { view_->close(); });
  EXPECT_EQ(tov_->GetCADText(), "");
  click(k_t3);
  EXPECT_EQ(tov_->GetCADText(), "3");
  EXPECT_TRUE(view_->isVisible());
}

TEST_F(Pick_View_Test, TwoPicksAndAWindow) {
  click(k_t3);
  click(k_t4);
  EXPECT_EQ(tov_->FunAdd(), "3+4");
  EXPECT_NE(prompts_[0].find("请选择被加数"), std::string::npos);
  EXPECT_NE(prompts_[1].find("请选择加数"), std::string::npos);

  // The first corner, then a rubber band follows the cursor to the second.
  click({-1, -1});
  then([this] {
    move_mouse({21, 1.5});
    // The band is filled between the corners, not outside them.
    const QColor inside = pixel({16, -0.5});
    const QColor outside = pixel({16, -3});
    EXPECT_NE(inside, outside);
    EXPECT_GT(inside.green(), outside.green());
    QTest::mouseClick(view_->area(), Qt::LeftButton, {}, at({21, 1.5}));
  });
  EXPECT_EQ(tov_->MultiAdd(), "3+4+0");
  // Esc at the second corner.
  click({-1, -1});
  escape();
  EXPECT_EQ(tov_->MultiMultiply(), "");
}

TEST_F(Pick_View_Test, EveryDrawingOperationByClicks) {
  using Operation = std::string (*)(clsTov&);
  const struct {
    const char* name;
    Operation operation;
    Point first, second;  // entities, or the corners of a window
    const char* want;
  } k_cases[] = {
      {"FunAdd", [](clsTov& t) { return t.FunAdd(); }, k_t3, k_t4, "3+4"},
      {"FunSubtract", [](clsTov& t) { return t.FunSubtract(); }, k_t125, k_t3, "12.5-3"},
      {"FunMultiply", [](clsTov& t) { return t.FunMultiply(); }, k_t4, k_line, "0"},
      {"FunDivision", [](clsTov& t) { return t.FunDivision(); }, k_t125, k_t4, "12.5/4"},
      // The window crosses "3", "4 pcs" and the line, and misses "x".
      {"MultiAdd", [](clsTov& t) { return t.MultiAdd(); }, {-1, -6}, {15, 0.5}, "3+4"},
      {"MultiMultiply", [](clsTov& t) { return t.MultiMultiply(); }, {33, 1}, {11, -1}, "4*0*12.5"},
  };
  for (const auto& c : k_cases) {
    click(c.first);
    click(c.second);
    EXPECT_EQ(c.operation(*tov_), c.want) << c.name;
  }
}

TEST_F(Pick_View_Test, ZoomAndPanKeepClicksOnTheirEntities) {
  const QPoint before = at(k_t3);
  const QPointF cursor = at(k_t4);
  const Point under_cursor = view_->to_drawing(cursor);
  const double apart = view_->to_area(k_t4).x() - view_->to_area(k_t3).x();
  // Ten steps of the wheel: 1.2 to the tenth, about 6.2 times larger.
  QWheelEvent wheel(cursor, view_->area()->mapToGlobal(cursor), QPoint(), QPoint(0, 1200),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view_->area(), &wheel);
  // Zoomed in about the cursor: what was under it stays there.
  EXPECT_NEAR(view_->to_area(under_cursor).x(), cursor.x(), 0.01);
  EXPECT_NEAR(view_->to_area(under_cursor).y(), cursor.y(), 0.01);
  EXPECT_NEAR((view_->to_area(k_t4).x() - view_->to_area(k_t3).x()) / apart, 6.19, 0.01);

  // Drag with the middle button: everything moves with the mouse.
  const QPoint t3 = at(k_t3);
  QTest::mousePress(view_->area(), Qt::MiddleButton, {}, QPoint(100, 100));
  QMouseEvent drag(QEvent::MouseMove, QPointF(130, 90),
                   view_->area()->mapToGlobal(QPointF(130, 90)), Qt::NoButton, Qt::MiddleButton,
                   Qt::NoModifier);
  QApplication::sendEvent(view_->area(), &drag);
  QTest::mouseRelease(view_->area(), Qt::MiddleButton, {}, QPoint(130, 90));
  EXPECT_EQ(at(k_t3), t3 + QPoint(30, -10));

  click(k_t3);
  EXPECT_EQ(tov_->GetCADText(), "3");
  QTest::keyClick(view_->area(), Qt::Key_Home);
  EXPECT_EQ(at(k_t3), before);
}

TEST_F(Pick_View_Test, DrawsTheShownEntitiesOnly) {
  const QImage image = view_->area()->grab().toImage();
  auto drawn_near = [&](Point p) {
    const QPoint c = at(p);
    const QColor background = image.pixelColor(0, 0);
    for (int dx = -2; dx <= 2; ++dx) {
      for (int dy = -2; dy <= 2; ++dy) {
        if (image.pixelColor(c + QPoint(dx, dy)) != background) return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(drawn_near(k_line));
  EXPECT_TRUE(drawn_near({73, 0}));  // the circle
  EXPECT_FALSE(drawn_near(k_nothing));
  EXPECT_FALSE(drawn_near(k_frozen_text));
  EXPECT_EQ(view_->windowTitle(), "drawing.dxf - Pilko");
}

TEST_F(Pick_View_Test, ModifyWritesTheFileAndReportsWhatWasNotSaved) {
  std::string result = "7.25";
  click(k_t4);
  tov_->ModifyCADText(result);
  EXPECT_EQ(test::ezdxf_text(file_.path, file_.handles.at("T4")), "7.25");

  std::ofstream(file_.path, std::ios::app) << "\n";
  click(k_t3);
  tov_->ModifyCADText(result);
  EXPECT_NE(view_->status().toStdString().find("在读入后已被改动，未写入；请重新打开"),
            std::string::npos)
      << view_->status().toStdString();
  EXPECT_EQ(test::ezdxf_text(file_.path, file_.handles.at("T3")), "3");
}

// The calculator's drawing keys hide it while the user picks in the view.
TEST_F(Pick_View_Test, CalculatorKeysPickInTheView) {
  form::install();
  modTov::gTov().ShowTovForm();
  form::TovForm* calculator = form::current_form();
  ASSERT_NE(calculator, nullptr);
  auto button = [&](const char* name) {
    return calculator->findChild<QPushButton*>(QString::fromUtf8(name));
  };
  bool hidden_while_picking = false;
  then([&] {
    hidden_while_picking = !calculator->isVisible();
    QTest::mouseClick(view_->area(), Qt::LeftButton, {}, at(k_t125));
  });
  QTest::mouseClick(button("comGet"), Qt::LeftButton);
  EXPECT_TRUE(hidden_while_picking);
  EXPECT_TRUE(calculator->isVisible());
  EXPECT_EQ(calculator->findChild<QLineEdit*>("ExprText")->text(), "12.5");

  click(k_t3);
  click(k_t4);
  QTest::mouseClick(button("comMultiply"), Qt::LeftButton);
  EXPECT_EQ(calculator->findChild<QLineEdit*>("ExprText")->text(), "3*4");
  QTest::mouseClick(button("comEvaluate"), Qt::LeftButton);
  const std::string result = calculator->findChild<QLineEdit*>("ResultText")->text().toStdString();
  EXPECT_EQ(result.substr(0, 2), "12");
  click(k_t125);
  QTest::mouseClick(button("comModify"), Qt::LeftButton);
  EXPECT_EQ(test::ezdxf_text(file_.path, file_.handles.at("T125")), result);

  calculator->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  modTov::release_gTov();
}

// The drawing window opens beside the calculator, but never off the
// screen's available area, where its status line (every prompt) would be
// hidden: with no room on the right it goes to the left.
TEST(Pick_View_Placement, StaysOnTheScreenBesideTheCalculator) {
  test::Temporary_Dir dir;
  const test::Drawing_File file = test::make_drawing(dir.path(), "R2000");
  install();
  form::install();
  modTov::gTov().ShowTovForm();
  form::TovForm* calculator = form::current_form();
  ASSERT_NE(calculator, nullptr);
  const QRect available = calculator->screen()->availableGeometry();
  calculator->move(available.right() - calculator->frameGeometry().width() - 10,
                   available.top() + 20);

  Object drawing = Object::adopt(dxf::Dxf_Drawing::create());
  drawing.call("Open", {file.path});
  drawing.call("Activate");
  QWidget* view = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == "PickView" && w->isVisible()) view = w;
  }
  ASSERT_NE(view, nullptr);
  const QRect placed = view->frameGeometry();
  EXPECT_TRUE(available.contains(placed))
      << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
  EXPECT_LT(placed.left(), calculator->frameGeometry().left());

  drawing = Object();
  calculator->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  modTov::release_gTov();
}

}  // namespace
}  // namespace qz::pilko::dxf_view
