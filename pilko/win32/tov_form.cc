#include "pilko/win32/tov_form.h"

#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "pilko/cls_tov.h"
#include "pilko/mod_tov.h"
#include "pilko/number_text.h"
#include "pilko/platform/automation_error.h"
#include "pilko/platform/number_conversion.h"
#include "pilko/platform/number_locale.h"
#include "pilko/platform/variant.h"
#include "pilko/platform/wide_text.h"

namespace qz::pilko::win32 {
namespace {

using platform::to_utf8;
using platform::to_wide;

// Settings store names and defaults.
constexpr char k_application[] = "MySection";
constexpr char k_section[] = "LTov";
constexpr char k_key_top[] = "FormTop";
constexpr char k_key_left[] = "FormLeft";
constexpr char k_key_height[] = "FormHeight";
constexpr char k_key_width[] = "FormWidth";
constexpr char k_key_decimals[] = "DecNum";
constexpr int k_max_decimals = 8;
constexpr int k_open_parenthesis = 4;  // comOperate's index of "("
constexpr int k_expr_right_margin = 375;
constexpr int k_twips_per_inch = 1440;
constexpr int k_first_control_id = 1000;
// The keypad's font: SimSun 9 points.
constexpr int k_font_points = 9;

constexpr wchar_t k_window_class[] = L"PilkoTovForm";
constexpr char k_caption[] = "PilkoV1.01";
constexpr char k_more_compact[] = "简洁";   // shown at full height: fold
constexpr char k_more_standard[] = "标准";  // shown folded: unfold

enum class Kind { edit, read_only, button, picture, scroll };

struct Control {
  const char* name;
  int index;
  Kind kind;
  const char* caption;
  int left, top, width, height;
  const char* tooltip;
};

constexpr int k_w = 615;  // command buttons
constexpr int k_h = 375;

// Every control: name, index in its control array (-1 for none), kind,
// caption, position and size in twips, tooltip. Picture buttons get a
// drawn 16x16 picture (make_picture); their caption names it.
const Control k_controls[] = {
    {"ExprText", -1, Kind::edit, "0", 120, 120, 4935, 250, "请输入表达式"},
    {"comUp", -1, Kind::picture, "up", 120, 480, k_w, k_h, "上翻"},
    {"comDown", -1, Kind::picture, "down", 720, 480, k_w, k_h, "下翻"},
    {"ResultText", -1, Kind::read_only, "0", 1440, 480, 2895, k_h, "计算结果"},
    {"txtDec", -1, Kind::read_only, "8", 4560, 480, 270, k_h, "小数点位数"},
    {"VSDec", -1, Kind::scroll, "", 4800, 480, 255, k_h, ""},
    {"comCopy", -1, Kind::picture, "copy", 120, 1080, k_w, k_h, "复制"},
    {"comGet", -1, Kind::picture, "get", 960, 1080, k_w, k_h, "获取文本"},
    {"comAdd", -1, Kind::button, "A+B", 1800, 1080, k_w, k_h, "相加"},
    {"comSubtract", -1, Kind::button, "A-B", 2640, 1080, k_w, k_h, "相减"},
    {"comMAdd", -1, Kind::button, "连加", 3480, 1080, k_w, k_h, "连加"},
    {"comEvaluate", -1, Kind::button, "=", 4320, 1080, k_w, 855, "结果"},
    {"comMore", -1, Kind::button, k_more_compact, 120, 1560, k_w, k_h, "界面模式"},
    {"comModify", -1, Kind::picture, "modify", 960, 1560, k_w, k_h, "修改文本"},
    {"comMultiply", -1, Kind::button, "A*B", 1800, 1560, k_w, k_h, "相乘"},
    {"comDivision", -1, Kind::button, "A/B", 2640, 1560, k_w, k_h, "相除"},
    {"comMMultiply", -1, Kind::button, "连乘", 3480, 1560, k_w, k_h, "连乘"},
    {"comFunc", 0, Kind::button, "sin", 120, 2160, k_w, k_h, "正弦"},
    {"comFunc", 1, Kind::button, "cos", 120, 2520, k_w, k_h, "余弦"},
    {"comFunc", 2, Kind::button, "tan", 120, 2880, k_w, k_h, "正切"},
    {"comFunc", 3, Kind::button, "sqr", 960, 2520, k_w, k_h, "平方"},
    {"comPower", -1, Kind::button, "X^Y", 960, 2160, k_w, k_h, "乘方"},
    {"comOperate", 0, Kind::button, "+", 4200, 2160, k_w, k_h, "加"},
    {"comOperate", 1, Kind::button, "-", 4200, 2520, k_w, k_h, "减"},
    {"comOperate", 2, Kind::button, "*", 4200, 2880, k_w, k_h, "乘"},
    {"comOperate", 3, Kind::button, "/", 4200, 3240, k_w, k_h, "除"},
    {"comOperate", 4, Kind::button, "(", 120, 3240, k_w, k_h, "左括号"},
    {"comOperate", 5, Kind::button, ")", 960, 3240, k_w, k_h, "右括号"},
    {"comNum", 7, Kind::button, "7", 2040, 2160, k_w, k_h, "7"},
    {"comNum", 8, Kind::button, "8", 2640, 2160, k_w, k_h, "8"},
    {"comNum", 9, Kind::button, "9", 3240, 2160, k_w, k_h, "9"},
    {"comNum", 4, Kind::button, "4", 2040, 2520, k_w, k_h, "4"},
    {"comNum", 5, Kind::button, "5", 2640, 2520, k_w, k_h, "5"},
    {"comNum", 6, Kind::button, "6", 3240, 2520, k_w, k_h, "6"},
    {"comNum", 1, Kind::button, "1", 2040, 2880, k_w, k_h, "1"},
    {"comNum", 2, Kind::button, "2", 2640, 2880, k_w, k_h, "2"},
    {"comNum", 3, Kind::button, "3", 3240, 2880, k_w, k_h, "3"},
    {"comNum", 0, Kind::button, "0", 2040, 3240, k_w, k_h, "0"},
    {"comNum", 10, Kind::button, ".", 2640, 3240, k_w, k_h, "小数点"},
    {"comCE", -1, Kind::button, "CE", 3240, 3240, k_w, k_h, "清除"},
};
constexpr size_t k_control_count = sizeof k_controls / sizeof k_controls[0];

std::string trim_spaces(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  const size_t b = s.find_last_not_of(' ');
  return s.substr(a, b - a + 1);
}

int16_t clamp_to_int16(int value) {
  return static_cast<int16_t>(std::clamp<int>(value, std::numeric_limits<int16_t>::min(),
                                              std::numeric_limits<int16_t>::max()));
}

HINSTANCE this_module() {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&k_controls), &module);
  return module;
}

void register_class() {
  static bool registered = false;
  if (registered) return;
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.lpfnWndProc = DefWindowProcW;  // replaced per window in build()
  c.hInstance = this_module();
  c.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  c.lpszClassName = k_window_class;
  c.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  registered = RegisterClassExW(&c) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// The 16x16 pictures of the picture buttons, drawn rather than shipped:
// arrows up and down, two sheets (copy), a text with an arrow into the box
// (get) and out of it (modify).
HBITMAP make_picture(const std::string& name) {
  constexpr int k_size = 16;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, k_size, k_size);
  ReleaseDC(nullptr, screen);
  if (dc == nullptr || bitmap == nullptr) {
    if (dc != nullptr) DeleteDC(dc);
    if (bitmap != nullptr) DeleteObject(bitmap);
    return nullptr;
  }
  HGDIOBJ old_bitmap = SelectObject(dc, bitmap);
  RECT all{0, 0, k_size, k_size};
  FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
  HBRUSH ink = CreateSolidBrush(RGB(0, 0, 0));
  HBRUSH blue = CreateSolidBrush(RGB(0, 70, 200));
  HGDIOBJ old_brush = SelectObject(dc, ink);
  HGDIOBJ old_pen = SelectObject(dc, GetStockObject(BLACK_PEN));
  auto sheet = [&](int x, int y) {
    SelectObject(dc, GetStockObject(WHITE_BRUSH));
    Rectangle(dc, x, y, x + 9, y + 11);
    for (int line = y + 3; line < y + 9; line += 2) {
      MoveToEx(dc, x + 2, line, nullptr);
      LineTo(dc, x + 7, line);
    }
  };
  if (name == "up" || name == "down") {
    const POINT up[] = {{8, 3}, {14, 12}, {2, 12}};
    const POINT down[] = {{2, 4}, {14, 4}, {8, 13}};
    SelectObject(dc, ink);
    Polygon(dc, name == "up" ? up : down, 3);
  } else if (name == "copy") {
    sheet(1, 1);
    sheet(6, 4);
  } else {
    sheet(1, 3);
    // An arrow into the sheet (get) or out of it (modify).
    const bool into = name == "get";
    SelectObject(dc, blue);
    const POINT in[] = {{15, 2}, {15, 5}, {12, 5}, {12, 8}, {9, 5}, {12, 2}};
    const POINT out[] = {{9, 9}, {12, 9}, {12, 6}, {15, 9}, {12, 12}, {12, 9}};
    Polygon(dc, into ? in : out, 6);
  }
  SelectObject(dc, old_pen);
  SelectObject(dc, old_brush);
  SelectObject(dc, old_bitmap);
  DeleteObject(ink);
  DeleteObject(blue);
  DeleteDC(dc);
  return bitmap;
}

}  // namespace

int TovForm::control_id(const char* name, int index) {
  for (size_t k = 0; k < k_control_count; ++k) {
    if (std::strcmp(k_controls[k].name, name) == 0 && k_controls[k].index == index) {
      return k_first_control_id + static_cast<int>(k);
    }
  }
  return -1;
}

HWND TovForm::control(const char* name, int index) const {
  const int id = control_id(name, index);
  return id < 0 ? nullptr : GetDlgItem(window_, id);
}

TovForm::TovForm(platform::Settings_Store settings)
    : settings_(std::move(settings)), beep_([] { MessageBeep(MB_OK); }) {
  build();
}

TovForm::~TovForm() {
  if (window_ != nullptr) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  if (font_ != nullptr) DeleteObject(font_);
  for (HBITMAP picture : pictures_) DeleteObject(picture);
}

int TovForm::to_pixels(int twips) const { return MulDiv(twips, dpi_, k_twips_per_inch); }
int TovForm::to_twips(int pixels) const { return MulDiv(pixels, k_twips_per_inch, dpi_); }

void TovForm::build() {
  register_class();
  INITCOMMONCONTROLSEX common{sizeof common, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&common);
  HDC screen = GetDC(nullptr);
  dpi_ = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  if (dpi_ <= 0) dpi_ = 96;

  window_ =
      CreateWindowExW(0, k_window_class, to_wide(k_caption).c_str(),
                      WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_THICKFRAME,
                      CW_USEDEFAULT, CW_USEDEFAULT, to_pixels(5190), to_pixels(k_full_height),
                      nullptr, nullptr, this_module(), nullptr);
  if (window_ == nullptr) throw std::runtime_error("the calculator window cannot be created");
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TovForm::procedure));

  font_ = CreateFontW(-MulDiv(k_font_points, dpi_, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                      DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                      DEFAULT_PITCH | FF_DONTCARE, L"SimSun");
  tooltips_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_,
                              nullptr, this_module(), nullptr);
  for (size_t k = 0; k < k_control_count; ++k) {
    const Control& c = k_controls[k];
    const wchar_t* window_class = L"BUTTON";
    DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
    DWORD extended = 0;
    switch (c.kind) {
      case Kind::edit:
      case Kind::read_only:
        window_class = L"EDIT";
        style |= ES_AUTOHSCROLL | (c.kind == Kind::read_only ? ES_READONLY : 0);
        extended = WS_EX_CLIENTEDGE;
        break;
      case Kind::button:
        style |= BS_PUSHBUTTON;
        break;
      case Kind::picture:
        style |= BS_PUSHBUTTON | BS_BITMAP;
        break;
      case Kind::scroll:
        window_class = L"SCROLLBAR";
        style |= SBS_VERT;
        break;
    }
    const auto id = static_cast<INT_PTR>(k_first_control_id + static_cast<int>(k));
    HWND child = CreateWindowExW(extended, window_class, to_wide(c.caption).c_str(), style,
                                 to_pixels(c.left), to_pixels(c.top), to_pixels(c.width),
                                 to_pixels(c.height), window_, reinterpret_cast<HMENU>(id),
                                 this_module(), nullptr);
    if (child == nullptr) continue;
    if (font_ != nullptr) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    if (c.kind == Kind::picture) {
      if (HBITMAP picture = make_picture(c.caption)) {
        pictures_.push_back(picture);
        SendMessageW(child, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture));
      }
    }
    if (c.kind == Kind::scroll) {
      SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE | SIF_POS, 0, k_max_decimals, 1, 0, 0};
      SetScrollInfo(child, SB_CTL, &info, FALSE);
    }
    if (tooltips_ != nullptr && c.tooltip[0] != '\0') {
      std::wstring tip = to_wide(c.tooltip);
      TTTOOLINFOW tool{};
      tool.cbSize = sizeof tool;
      tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
      tool.hwnd = window_;
      tool.uId = reinterpret_cast<UINT_PTR>(child);
      tool.lpszText = tip.data();
      SendMessageW(tooltips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
  }
}

LRESULT CALLBACK TovForm::procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* form = reinterpret_cast<TovForm*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (form == nullptr) return DefWindowProcW(window, message, w, l);
  return form->handle(message, w, l);
}

LRESULT TovForm::handle(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(w) == BN_CLICKED) {
        command(LOWORD(w));
        return 0;
      }
      break;
    case WM_VSCROLL: {
      HWND bar = control("VSDec");
      if (reinterpret_cast<HWND>(l) != bar) break;
      SCROLLINFO info{};
      info.cbSize = sizeof info;
      info.fMask = SIF_ALL;
      GetScrollInfo(bar, SB_CTL, &info);
      int value = info.nPos;
      switch (LOWORD(w)) {
        case SB_LINEUP:
        case SB_PAGEUP:
          --value;
          break;
        case SB_LINEDOWN:
        case SB_PAGEDOWN:
          ++value;
          break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
          value = info.nTrackPos;
          break;
        case SB_TOP:
          value = 0;
          break;
        case SB_BOTTOM:
          value = k_max_decimals;
          break;
        default:
          return 0;
      }
      value = std::clamp(value, 0, k_max_decimals);
      if (value != info.nPos) {
        SetScrollPos(bar, SB_CTL, value, TRUE);
        VSDec_Change(value);
      }
      return 0;
    }
    case WM_SIZE: {
      HWND box = control("ExprText");
      RECT r{};
      GetWindowRect(box, &r);
      SetWindowPos(box, nullptr, 0, 0, std::max(0, to_pixels(width_twips() - k_expr_right_margin)),
                   r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      break;
    }
    case WM_CLOSE:
      // Whatever the reason; the close is never cancelled.
      save_settings();
      DestroyWindow(window_);
      return 0;
    case WM_NCDESTROY: {
      const LRESULT r = DefWindowProcW(window_, message, w, l);
      window_ = nullptr;
      if (on_destroyed_) on_destroyed_();
      return r;
    }
    default:
      break;
  }
  return DefWindowProcW(window_, message, w, l);
}

void TovForm::command(int id) {
  const int k = id - k_first_control_id;
  if (k < 0 || static_cast<size_t>(k) >= k_control_count) return;
  const std::string n = k_controls[k].name;
  const int index = k_controls[k].index;
  if (n == "comNum") {
    comNum_Click(index);
  } else if (n == "comOperate") {
    comOperate_Click(index);
  } else if (n == "comFunc") {
    comFunc_Click(index);
  } else if (n == "comPower") {
    comPower_Click();
  } else if (n == "comEvaluate") {
    comEvaluate_Click();
  } else if (n == "comCE") {
    comCE_Click();
  } else if (n == "comCopy") {
    comCopy_Click();
  } else if (n == "comUp") {
    comUp_Click();
  } else if (n == "comDown") {
    comDown_Click();
  } else if (n == "comMore") {
    comMore_Click();
  } else if (n == "comGet") {
    comGet_Click();
  } else if (n == "comModify") {
    comModify_Click();
  } else if (n == "comAdd") {
    fetch_expression(&clsTov::FunAdd);
  } else if (n == "comSubtract") {
    fetch_expression(&clsTov::FunSubtract);
  } else if (n == "comMultiply") {
    fetch_expression(&clsTov::FunMultiply);
  } else if (n == "comDivision") {
    fetch_expression(&clsTov::FunDivision);
  } else if (n == "comMAdd") {
    fetch_expression(&clsTov::MultiAdd);
  } else if (n == "comMMultiply") {
    fetch_expression(&clsTov::MultiMultiply);
  }
}

void TovForm::load() {
  set_text(control("ResultText"), "0");
  set_expr("0");
  bEvaluated_ = false;
  HistCount_ = 0;
  HistPos_ = 0;
  Hist_.clear();
  auto read = [this](const char* key, const char* fallback) {
    return platform::Variant(settings_.get(k_application, k_section, key, fallback)).to_integer();
  };
  nTop_ = read(k_key_top, "0");
  nLeft_ = read(k_key_left, "0");
  nHeight_ = read(k_key_height, "4215");
  nWidth_ = read(k_key_width, "5190");
  // A stored count outside the scroll bar's range is brought into it.
  modTov::gDecNum =
      static_cast<int16_t>(std::clamp<int>(read(k_key_decimals, "2"), 0, k_max_decimals));
  RECT r{};
  GetWindowRect(window_, &r);
  SetWindowPos(window_, nullptr, r.left, to_pixels(nTop_), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowPos(window_, nullptr, to_pixels(nLeft_), to_pixels(nTop_), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  set_height_twips(nHeight_);
  set_width_twips(nWidth_);
  set_text(control("comMore"),
           height_twips() > k_compact_height ? k_more_compact : k_more_standard);
  SetScrollPos(control("VSDec"), SB_CTL, k_max_decimals - modTov::gDecNum, TRUE);
  set_text(control("txtDec"), std::to_string(modTov::gDecNum));
}

void TovForm::show() {
  ShowWindow(window_, SW_SHOWNORMAL);
  SetForegroundWindow(window_);
}

int TovForm::top_twips() const {
  RECT r{};
  GetWindowRect(window_, &r);
  return to_twips(r.top);
}

int TovForm::left_twips() const {
  RECT r{};
  GetWindowRect(window_, &r);
  return to_twips(r.left);
}

int TovForm::width_twips() const {
  RECT r{};
  GetWindowRect(window_, &r);
  return to_twips(r.right - r.left);
}

int TovForm::height_twips() const {
  RECT r{};
  GetWindowRect(window_, &r);
  return to_twips(r.bottom - r.top);
}

void TovForm::set_height_twips(int twips) {
  RECT r{};
  GetWindowRect(window_, &r);
  SetWindowPos(window_, nullptr, 0, 0, r.right - r.left, std::max(1, to_pixels(twips)),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TovForm::set_width_twips(int twips) {
  RECT r{};
  GetWindowRect(window_, &r);
  SetWindowPos(window_, nullptr, 0, 0, std::max(1, to_pixels(twips)), r.bottom - r.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::string TovForm::text(HWND control) const {
  const int n = GetWindowTextLengthW(control);
  std::wstring wide(static_cast<size_t>(n) + 1, L'\0');
  const int got = GetWindowTextW(control, wide.data(), n + 1);
  wide.resize(static_cast<size_t>(std::max(0, got)));
  return to_utf8(wide);
}

void TovForm::set_text(HWND control, const std::string& text) {
  SetWindowTextW(control, to_wide(text).c_str());
}

std::string TovForm::expr() const { return text(control("ExprText")); }
void TovForm::set_expr(const std::string& text) { set_text(control("ExprText"), text); }

std::string TovForm::result_number_text() const {
  // The result box shows the locale's decimal separator; read it back with
  // it, so that "0,67" continues as 0.67 and not as 0.
  const double value =
      leading_number(text(control("ResultText")), platform::number_punctuation().decimal_point);
  std::string t = platform::double_to_text(value);
  const size_t start = t.find_first_not_of(' ');
  if (start != std::string::npos) {
    if (t.compare(start, 1, ".") == 0) {
      t.insert(start, "0");
    } else if (t.compare(start, 2, "-.") == 0) {
      t.replace(start, 1, "-0");
    }
  }
  return t;
}

void TovForm::continue_from_result() {
  if (bEvaluated_) {
    set_expr(result_number_text());
    bEvaluated_ = false;
  }
}

void TovForm::comNum_Click(int Index) {
  if (bEvaluated_) {
    set_expr("0");
    bEvaluated_ = false;
  }
  if (Index < 10) {
    const std::string digit(1, static_cast<char>('0' + Index));
    set_expr(trim_spaces(expr()) == "0" ? digit : expr() + digit);
  } else {
    if (trim_spaces(expr()).empty()) set_expr("0");
    set_expr(expr() + ".");
  }
}

void TovForm::comOperate_Click(int Index) {
  static const char* const k_operators[] = {"+", "-", "*", "/", "(", ")"};
  continue_from_result();
  // An opening parenthesis starts an expression, like a digit or a
  // function does: "0(" could never be evaluated.
  if (Index == k_open_parenthesis && trim_spaces(expr()) == "0") {
    set_expr(k_operators[Index]);
    return;
  }
  set_expr(expr() + k_operators[Index]);
}

void TovForm::comPower_Click() {
  continue_from_result();
  set_expr(expr() + "^");
}

void TovForm::comFunc_Click(int Index) {
  static const char* const k_functions[] = {"sin", "cos", "tan", "sqr"};
  continue_from_result();
  const std::string typed = trim_spaces(expr());
  const std::string name = std::string(k_functions[Index]) + "(";
  set_expr(typed == "0" ? name : name + typed);
}

void TovForm::comEvaluate_Click() {
  const int decimals = modTov::gDecNum;
  const std::string typed = expr();
  HWND result_box = control("ResultText");
  set_text(result_box, "0");
  try {
    const double value = modTov::gTov().EvaluateExpr(typed);
    const std::string result = FormatResult(value, decimals);
    if (HistCount_ == std::numeric_limits<int16_t>::max()) {
      throw platform::Automation_Error::runtime(platform::k_err_overflow,
                                                platform::k_runtime_source);
    }
    set_text(result_box, result);
    bEvaluated_ = true;
    HistPos_ = HistCount_;
    ++HistCount_;
    Hist_.push_back(HistEntry{typed, result});
    // There is history to browse now, whatever the browse keys did before.
    EnableWindow(control("comUp"), TRUE);
  } catch (const platform::Automation_Error& e) {
    beep_();
    set_text(result_box, e.description());
  } catch (const std::bad_alloc&) {
    beep_();
    set_text(result_box, platform::runtime_error_text(platform::k_err_out_of_memory));
  }
}

void TovForm::comCE_Click() { set_expr("0"); }

void TovForm::comCopy_Click() {
  const std::wstring result = to_wide(text(control("ResultText")));
  if (!OpenClipboard(window_)) return;
  EmptyClipboard();
  const size_t bytes = (result.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (memory != nullptr) {
    void* data = GlobalLock(memory);
    std::memcpy(data, result.c_str(), bytes);
    GlobalUnlock(memory);
    // The clipboard owns the memory once it took it.
    if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
  }
  CloseClipboard();
}

void TovForm::comUp_Click() {
  --HistPos_;
  EnableWindow(control("comDown"), TRUE);
  if (HistPos_ < 0) {
    ++HistPos_;
    EnableWindow(control("comUp"), FALSE);
  } else if (static_cast<size_t>(HistPos_) < Hist_.size()) {
    set_expr(Hist_[static_cast<size_t>(HistPos_)].Expr);
    set_text(control("ResultText"), Hist_[static_cast<size_t>(HistPos_)].Result);
  }
}

void TovForm::comDown_Click() {
  if (HistPos_ == std::numeric_limits<int16_t>::max()) return;
  ++HistPos_;
  EnableWindow(control("comUp"), TRUE);
  if (HistPos_ < HistCount_) {
    set_expr(Hist_[static_cast<size_t>(HistPos_)].Expr);
    set_text(control("ResultText"), Hist_[static_cast<size_t>(HistPos_)].Result);
  } else {
    --HistPos_;
    EnableWindow(control("comDown"), FALSE);
  }
}

void TovForm::comMore_Click() {
  if (height_twips() > k_compact_height) {
    set_height_twips(k_compact_height);
    set_text(control("comMore"), k_more_standard);
  } else {
    set_height_twips(k_full_height);
    set_text(control("comMore"), k_more_compact);
  }
  set_width_twips(k_more_width);
}

void TovForm::VSDec_Change(int value) {
  modTov::gDecNum = static_cast<int16_t>(k_max_decimals - value);
  set_text(control("txtDec"), std::to_string(modTov::gDecNum));
}

void TovForm::pick_in_drawing(const std::function<void()>& operation) {
  // Shown again even if the operation fails.
  struct Show_Again {
    HWND window;
    ~Show_Again() {
      if (window != nullptr && IsWindow(window)) ShowWindow(window, SW_SHOW);
    }
  } show_again{window_};
  const bool visible = IsWindowVisible(window_) != FALSE;
  if (!visible) show_again.window = nullptr;
  ShowWindow(window_, SW_HIDE);
  operation();
}

void TovForm::comGet_Click() {
  pick_in_drawing([this] {
    if (bEvaluated_) {
      set_expr("0");
      bEvaluated_ = false;
    }
    const std::string picked = modTov::gTov().GetCADText();
    set_expr(trim_spaces(expr()) == "0" ? picked : expr() + picked);
  });
}

void TovForm::comModify_Click() {
  pick_in_drawing([this] {
    std::string result = text(control("ResultText"));
    modTov::gTov().ModifyCADText(result);
  });
}

void TovForm::fetch_expression(std::string (clsTov::*operation)()) {
  pick_in_drawing([this, operation] {
    clsTov& tov = modTov::gTov();
    set_expr((tov.*operation)());
  });
}

void TovForm::save_settings() {
  const std::vector<std::pair<std::string, std::string>> values = {
      {k_key_top, std::to_string(clamp_to_int16(top_twips()))},
      {k_key_left, std::to_string(clamp_to_int16(left_twips()))},
      {k_key_height, std::to_string(clamp_to_int16(height_twips()))},
      {k_key_width, std::to_string(clamp_to_int16(width_twips()))},
      {k_key_decimals, text(control("txtDec"))},
  };
  std::string error;
  // Closing goes on; the next load uses what was stored before.
  settings_.save(k_application, k_section, values, &error);
}

}  // namespace qz::pilko::win32
