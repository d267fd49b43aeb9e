// `pilko calc --drawing`: the calculator with a DXF drawing beside it, as
// the command shows them through libpilko.so.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <string>
#include <vector>

#include "pilko/dxf/drawing_fixture.h"
#include "pilko/form/tov_form.h"
#include "pilko/form/twips.h"
#include "pilko/test_process.h"

namespace qz::pilko::dxf_view {
namespace {

using test::Process_Result;
using test::Temporary_Dir;

// Runs the built pilko binary with the given arguments; XDG_CONFIG_HOME points at the test's own
// folder, so any settings the command writes stay there.
Process_Result pilko(std::vector<std::string> args, const std::string& home) {
  args.insert(args.begin(), test::build_dir() + "/bin/pilko");
  return test::run_process(std::move(args), {"XDG_CONFIG_HOME=" + home, "QT_QPA_PLATFORM"});
}

// The calculator's picture alone is this wide.
int calculator_width() { return form::Twips(96).to_pixels(5190 - form::Twips::k_frame_width); }

// The screenshot must be more than 300 pixels wider than the calculator alone, which holds only if
// the drawing was placed beside it.
TEST(Pilko_Calc_Drawing, ScreenshotShowsTheCalculatorAndTheDrawing) {
  Temporary_Dir home;
  const test::Drawing_File file = test::make_drawing(home.path(), "R2013");
  const std::string picture = home.path() + "/calc.png";
  const Process_Result r =
      pilko({"calc", "--drawing", file.path, "--screenshot", picture}, home.path());
  ASSERT_EQ(r.status, 0) << r.err;
  QImage image;
  ASSERT_TRUE(image.load(QString::fromStdString(picture)));
  EXPECT_GT(image.width(), calculator_width() + 300);

  // Right of the calculator: the drawing, with the texts of layer NUMBERS
  // in its colour (green) and the status line naming the file.
  int green = 0;
  int other = 0;
  // Scans only from eight pixels right of the calculator: green counts layer-coloured pixels, and
  // other counts pixels that differ from the pixel near the top-right corner, which serves as the
  // background colour.
  for (int y = 0; y < image.height(); ++y) {
    for (int x = calculator_width() + 8; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.green() > 160 && c.red() < 100 && c.blue() < 100) ++green;
      if (c != image.pixelColor(image.width() - 1, 1)) ++other;
    }
  }
  EXPECT_GT(green, 0);
  // More than 1000 non-background pixels means the drawing and its status line were drawn, not an
  // empty area.
  EXPECT_GT(other, 1000);
  // The calculator is still all there on the left.
  EXPECT_EQ(
      image.pixelColor(form::Twips(96).to_pixels(120) + 100, form::Twips(96).to_pixels(120) + 8),
      QColor(Qt::white));
}

// Each bad file must still exit with status 0, print the "cannot open" message with the reason on
// stderr, and save a screenshot exactly as wide as the calculator, so no drawing area was added.
TEST(Pilko_Calc_Drawing, BadDrawingsAreReportedAndTheCalculatorStillOpens) {
  Temporary_Dir home;
  const test::Drawing_File binary =
      test::make_drawing(home.path(), "R2000", "binary.dxf", {"--binary"});
  const std::string good = test::read_file(test::make_drawing(home.path(), "R12").path);
  // Cuts the R12 drawing.dxf made above to its first 2000 bytes, giving a file that ends partway
  // through.
  test::run_process(
      {"/bin/sh", "-c",
       "head -c 2000 '" + home.path() + "/drawing.dxf' > '" + home.path() + "/truncated.dxf'"});
  static const struct {
    const char* file;
    const char* reason;
  } k_cases[] = {
      {"missing.dxf", "No such file"},
      {"binary.dxf", "binary DXF"},
      {"truncated.dxf", "truncated"},
  };
  for (const auto& c : k_cases) {
    const std::string picture = home.path() + "/calc.png";
    const Process_Result r = pilko(
        {"calc", "--drawing", home.path() + "/" + c.file, "--screenshot", picture}, home.path());
    EXPECT_EQ(r.status, 0) << c.file << ": " << r.err;
    EXPECT_NE(r.err.find("pilko: cannot open the drawing: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(picture))) << c.file;
    EXPECT_EQ(image.width(), calculator_width()) << c.file;
  }
}

// A missing value, a repeated --drawing and an empty file name are each usage errors: exit status
// 2 and a message showing the expected "--drawing FILE.dxf" form.
TEST(Pilko_Calc_Drawing, OptionsNeedTheirValues) {
  Temporary_Dir home;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"calc", "--drawing"},
        std::vector<std::string>{"calc", "--drawing", "a.dxf", "--drawing", "b.dxf"},
        std::vector<std::string>{"calc", "--drawing", "", "--screenshot", "x.png"}}) {
    const Process_Result r = pilko(args, home.path());
    EXPECT_EQ(r.status, 2) << args.size();
    EXPECT_NE(r.err.find("--drawing FILE.dxf"), std::string::npos);
  }
}

}  // namespace
}  // namespace qz::pilko::dxf_view
