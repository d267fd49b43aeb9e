/*
 * Builds and runs the calculator's Win32 window. build creates a hidden top window and one child
 * per entry of the shared control table, each with an id taken from its table position, and sends
 * the window's messages through procedure to handle. handle passes button clicks, edits of the
 * expression box and the decimals scroll bar on to Form_Keys, which answers through the Form_View
 * overrides. Those overrides read and write control texts and convert geometry between twips and
 * pixels at a DPI fixed in build.
 */
#include "pilko/win32/tov_form.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "pilko/form_controls.h"
#include "pilko/mod_tov.h"
#include "pilko/platform/wide_text.h"

namespace qz::pilko::win32 {
namespace {

using platform::to_utf8;
using platform::to_wide;

constexpr int k_first_control_id = 1000;
// The keypad's font: SimSun 9 points.
constexpr int k_font_points = 9;
constexpr UINT_PTR k_expression_box_subclass = 1;

constexpr wchar_t k_window_class[] = L"PilkoTovForm";

// Finds the module that holds this code by the address of one of its own constants, so the class
// and windows belong to whichever executable or DLL this is linked into; no FreeLibrary is owed.
HINSTANCE this_module() {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      k_window_class, &module);
  return module;
}

void register_class() {
  // Stays false when registration fails for any reason other than an existing class, so the next
  // build tries again.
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
HBITMAP make_picture(Form_Picture name) {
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
  // Draws a 9 by 11 white page at (x, y) with three text lines at y + 3, y + 5 and y + 7, from x +
  // 2 to x + 7.
  auto sheet = [&](int x, int y) {
    SelectObject(dc, GetStockObject(WHITE_BRUSH));
    Rectangle(dc, x, y, x + 9, y + 11);
    for (int line = y + 3; line < y + 9; line += 2) {
      MoveToEx(dc, x + 2, line, nullptr);
      LineTo(dc, x + 7, line);
    }
  };
  if (name == Form_Picture::up || name == Form_Picture::down) {
    const POINT up[] = {{8, 3}, {14, 12}, {2, 12}};
    const POINT down[] = {{2, 4}, {14, 4}, {8, 13}};
    SelectObject(dc, ink);
    Polygon(dc, name == Form_Picture::up ? up : down, 3);
  } else if (name == Form_Picture::copy) {
    sheet(1, 1);
    sheet(6, 4);
  } else {
    sheet(1, 3);
    // An arrow into the sheet (get) or out of it (modify).
    const bool into = name == Form_Picture::get_text;
    SelectObject(dc, blue);
    const POINT in[] = {{15, 2}, {15, 5}, {12, 5}, {12, 8}, {9, 5}, {12, 2}};
    const POINT out[] = {{9, 9}, {12, 9}, {12, 6}, {15, 9}, {12, 12}, {12, 9}};
    Polygon(dc, into ? in : out, 6);
  }
  // The DC's own pen, brush and bitmap go back before the brushes and the DC are deleted, so no
  // deleted object is still selected.
  SelectObject(dc, old_pen);
  SelectObject(dc, old_brush);
  SelectObject(dc, old_bitmap);
  DeleteObject(ink);
  DeleteObject(blue);
  DeleteDC(dc);
  return bitmap;
}

}  // namespace

// The id is k_first_control_id plus the entry's position in k_form_controls, the rule build also
// uses: position 3 gives 1003; an unknown name gives -1, which control turns into null.
int TovForm::control_id(const char* name, int index) {
  const Form_Control* c = find_form_control(name, index);
  return c == nullptr ? -1 : k_first_control_id + static_cast<int>(c - k_form_controls);
}

HWND TovForm::control(const char* name, int index) const {
  const int id = control_id(name, index);
  return id < 0 ? nullptr : GetDlgItem(window_, id);
}

TovForm::TovForm(platform::Settings_Store settings, double dpi)
    : settings_(std::move(settings)), beep_([] { MessageBeep(MB_OK); }), dpi_(dpi) {
  build();
}

TovForm::~TovForm() {
  // The object is detached first, so the messages DestroyWindow sends, WM_NCDESTROY included,
  // reach only DefWindowProcW through procedure, and on_destroyed_ is not called for a destruction
  // the owner started.
  if (window_ != nullptr) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  // Deleted only after the window and its children are gone, since the controls were handed them
  // with WM_SETFONT and BM_SETIMAGE.
  if (font_ != nullptr) DeleteObject(font_);
  for (HBITMAP picture : pictures_) DeleteObject(picture);
}

int TovForm::to_pixels(int twips) const { return twips_to_pixels(twips, dpi_); }
int TovForm::to_twips(int pixels) const { return pixels_to_twips(pixels, dpi_); }

void TovForm::build() {
  register_class();
  INITCOMMONCONTROLSEX common{sizeof common, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&common);
  // A dpi of zero or less means the screen's logical DPI; when no screen DC or no positive value
  // is available, 96 is used.
  if (dpi_ <= 0) {
    HDC screen = GetDC(nullptr);
    dpi_ = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen != nullptr) ReleaseDC(nullptr, screen);
    if (dpi_ <= 0) dpi_ = 96;
  }
  // Rounded for the font only: 144.4 gives a font DPI of 144, while twips conversions keep 144.4.
  const int font_dpi = static_cast<int>(dpi_ + 0.5);

  window_ =
      CreateWindowExW(0, k_window_class, to_wide(k_form_caption).c_str(),
                      WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_THICKFRAME,
                      CW_USEDEFAULT, CW_USEDEFAULT, to_pixels(k_form_default_width),
                      to_pixels(k_full_height), nullptr, nullptr, this_module(), nullptr);
  // Nothing else is allocated yet, which matters because a constructor that throws runs no
  // destructor.
  if (window_ == nullptr) throw std::runtime_error("the calculator window cannot be created");
  // The pointer is stored before the procedure is swapped in, so procedure never sees this window
  // without its object; messages sent during CreateWindowExW went to DefWindowProcW.
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TovForm::procedure));

  // A negative height asks for the character height in pixels: 9 points at 96 DPI gives -MulDiv(9,
  // 96, 72) = -12.
  font_ = CreateFontW(-MulDiv(k_font_points, font_dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                      DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                      DEFAULT_PITCH | FF_DONTCARE, L"SimSun");
  tooltips_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_,
                              nullptr, this_module(), nullptr);
  for (size_t k = 0; k < k_form_control_count; ++k) {
    const Form_Control& c = k_form_controls[k];
    const wchar_t* window_class = L"BUTTON";
    DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
    DWORD extended = 0;
    switch (c.kind) {
      case Control_Kind::edit:
      case Control_Kind::read_only:
        window_class = L"EDIT";
        style |= ES_AUTOHSCROLL | (c.kind == Control_Kind::read_only ? ES_READONLY : 0);
        extended = WS_EX_CLIENTEDGE;
        break;
      case Control_Kind::button:
        style |= BS_PUSHBUTTON;
        break;
      case Control_Kind::picture:
        style |= BS_PUSHBUTTON | BS_BITMAP;
        break;
      case Control_Kind::scroll:
        window_class = L"SCROLLBAR";
        style |= SBS_VERT;
        break;
    }
    const auto id = static_cast<INT_PTR>(k_first_control_id + static_cast<int>(k));
    HWND child = CreateWindowExW(extended, window_class, to_wide(c.caption).c_str(), style,
                                 to_pixels(c.left), to_pixels(c.top), to_pixels(c.width),
                                 to_pixels(c.height), window_, reinterpret_cast<HMENU>(id),
                                 this_module(), nullptr);
    // A child that cannot be created is skipped; control then returns null for it.
    if (child == nullptr) continue;
    if (font_ != nullptr) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    if (c.kind == Control_Kind::picture) {
      if (HBITMAP picture = make_picture(c.picture)) {
        pictures_.push_back(picture);
        SendMessageW(child, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture));
      }
    }
    if (c.kind == Control_Kind::edit) {
      // One above the limit, so that an edit past it arrives whole enough
      // to be recognised and taken back (expression_changed).
      SendMessageW(child, EM_SETLIMITTEXT, k_expr_max_length + 1, 0);
      SetWindowSubclass(child, &TovForm::expression_box, k_expression_box_subclass,
                        reinterpret_cast<DWORD_PTR>(this));
      // Seeded with the box's first text, so an edit refused before any accepted one still has a
      // text to go back to.
      fitting_expr_ = to_wide(c.caption);
    }
    if (c.kind == Control_Kind::scroll) {
      // Range 0 to k_max_decimals with a page of 1, so the highest position reachable is nMax -
      // nPage + 1 = k_max_decimals.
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
      // tip has to live only through the TTM_ADDTOOLW call, as the tooltip control keeps its own
      // copy of the text.
      tool.lpszText = tip.data();
      SendMessageW(tooltips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
  }
}

LRESULT CALLBACK TovForm::procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* form = reinterpret_cast<TovForm*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Null once the destructor has detached the object, so only the default handling runs.
  if (form == nullptr) return DefWindowProcW(window, message, w, l);
  return form->handle(message, w, l);
}

LRESULT CALLBACK TovForm::expression_box(HWND box, UINT message, WPARAM w, LPARAM l, UINT_PTR,
                                         DWORD_PTR form) {
  if (message == WM_CHAR && w == VK_RETURN) {
    reinterpret_cast<TovForm*>(form)->keys_.press(Form_Key::evaluate);
    return 0;
  }
  if (message == WM_NCDESTROY) {
    // WM_NCDESTROY is the box's last message, so the subclass is removed there before its handle
    // goes away.
    RemoveWindowSubclass(box, &TovForm::expression_box, k_expression_box_subclass);
  }
  return DefSubclassProc(box, message, w, l);
}

LRESULT TovForm::handle(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_COMMAND: {
      // Undoes the id rule of build: 1003 gives entry 3; ids outside the table get the default
      // handling.
      const int k = LOWORD(w) - k_first_control_id;
      if (k < 0 || static_cast<size_t>(k) >= k_form_control_count) break;
      const Form_Control& c = k_form_controls[k];
      // Only the editable box counts; changes to read-only boxes, such as those made by
      // show_result, are not edits.
      if (c.kind == Control_Kind::edit && HIWORD(w) == EN_CHANGE) {
        expression_changed();
        return 0;
      }
      if (HIWORD(w) == BN_CLICKED && c.key != Form_Key::none) {
        keys_.press(c.key, c.index);
        return 0;
      }
      break;
    }
    case WM_VSCROLL:
      if (reinterpret_cast<HWND>(l) != control("VSDec")) break;
      scrolled(w);
      return 0;
    case WM_SIZE: {
      HWND box = control("ExprText");
      RECT r{};
      GetWindowRect(box, &r);
      // The expression box follows the window's width, frame included, less k_expr_right_margin
      // twips and never below 0; its position and height stay.
      SetWindowPos(box, nullptr, 0, 0, std::max(0, to_pixels(width_twips() - k_expr_right_margin)),
                   r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      break;
    }
    case WM_CLOSE:
      // Whatever the reason; the close is never cancelled.
      keys_.save(settings_);
      // Destroying here and returning 0 replaces the default handling, which would destroy the
      // window without the save.
      DestroyWindow(window_);
      return 0;
    case WM_NCDESTROY: {
      // The default handling runs first; window_ is cleared before on_destroyed_ so that window()
      // already reports the form gone, which forget_later and current_form check, and the result
      // is returned directly because window_ is null.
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

void TovForm::scrolled(WPARAM w) {
  HWND bar = control("VSDec");
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_ALL;
  GetScrollInfo(bar, SB_CTL, &info);
  int value = info.nPos;
  // Up lowers the number of decimals and down raises it; a line and a page both move by one.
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
      // nTrackPos is filled because SIF_ALL includes SIF_TRACKPOS.
      value = info.nTrackPos;
      break;
    case SB_TOP:
      value = 0;
      break;
    case SB_BOTTOM:
      value = k_max_decimals;
      break;
    default:
      return;
  }
  // Moves stop at the ends: up at 0 gives -1, clamped back to 0, equal to nPos, so Form_Keys hears
  // nothing; only a real change is passed on.
  value = std::clamp(value, 0, k_max_decimals);
  if (value != info.nPos) {
    SetScrollPos(bar, SB_CTL, value, TRUE);
    keys_.decimals_scrolled(value);
  }
}

void TovForm::load() { keys_.load(settings_); }

void TovForm::move_twips(int top, int left) {
  RECT r{};
  GetWindowRect(window_, &r);
  SetWindowPos(window_, nullptr, r.left, to_pixels(top), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowPos(window_, nullptr, to_pixels(left), to_pixels(top), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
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

bool TovForm::folded() const {
  RECT r{};
  GetWindowRect(window_, &r);
  // The rectangle counts the real frame: no nominal one to take off.
  return is_folded(r.bottom - r.top, dpi_, 0);
}

void TovForm::set_height_twips(int twips) {
  RECT r{};
  GetWindowRect(window_, &r);
  // Only the height changes: client_height_pixels converts twips with a frame of 0, as folded
  // measures it; the width is kept.
  SetWindowPos(window_, nullptr, 0, 0, r.right - r.left, client_height_pixels(twips, dpi_, 0),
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
  // Cut to what was really copied, which is fewer characters if the text shrank meanwhile and none
  // if the call fails.
  wide.resize(static_cast<size_t>(std::max(0, got)));
  return to_utf8(wide);
}

void TovForm::set_text(HWND control, const std::string& text) {
  SetWindowTextW(control, to_wide(text).c_str());
}

std::string TovForm::expr() const { return text(control("ExprText")); }
void TovForm::show_expr(const std::string& text) { set_text(control("ExprText"), text); }

void TovForm::expression_changed() {
  // Set while the box is put back below: SetWindowTextW raises its own EN_CHANGE, which must not
  // count as an edit.
  if (restoring_) return;
  HWND box = control("ExprText");
  const int length = GetWindowTextLengthW(box);
  // A text within the limit becomes the new fallback, together with its selection, so a refused
  // edit returns to exactly this text and caret.
  if (expression_fits(static_cast<size_t>(length))) {
    fitting_expr_.assign(static_cast<size_t>(length) + 1, L'\0');
    fitting_expr_.resize(
        static_cast<size_t>(std::max(0, GetWindowTextW(box, fitting_expr_.data(), length + 1))));
    SendMessageW(box, EM_GETSEL, reinterpret_cast<WPARAM>(&fitting_start_),
                 reinterpret_cast<LPARAM>(&fitting_end_));
    return;
  }
  // Back to the text before this edit.
  restoring_ = true;
  SetWindowTextW(box, fitting_expr_.c_str());
  SendMessageW(box, EM_SETSEL, fitting_start_, fitting_end_);
  restoring_ = false;
  keys_.refuse_long_expression();
}

std::string TovForm::result() const { return text(control("ResultText")); }

void TovForm::show_result(const std::string& text) {
  HWND box = control("ResultText");
  set_text(box, text);
  // From its start, as a number is read.
  SendMessageW(box, EM_SETSEL, 0, 0);
  // The caret is now at 0, so scrolling to it brings the first characters of a long result back
  // into view.
  SendMessageW(box, EM_SCROLLCARET, 0, 0);
}

void TovForm::enable_up(bool enabled) { EnableWindow(control("comUp"), enabled ? TRUE : FALSE); }
void TovForm::enable_down(bool enabled) {
  EnableWindow(control("comDown"), enabled ? TRUE : FALSE);
}
void TovForm::show_decimals(int decimals) { set_text(control("txtDec"), std::to_string(decimals)); }
// atoi gives 0 for a text that does not start with a number, such as an empty box.
int TovForm::decimals_shown() const { return std::atoi(text(control("txtDec")).c_str()); }
void TovForm::set_scroll_position(int position) {
  SetScrollPos(control("VSDec"), SB_CTL, position, TRUE);
}
void TovForm::show_more_caption(const char* caption) { set_text(control("comMore"), caption); }

void TovForm::copy(const std::string& text) {
  const std::wstring wide = to_wide(text);
  // When another window holds the clipboard, the copy is dropped silently.
  if (!OpenClipboard(window_)) return;
  EmptyClipboard();
  // The terminator is included: "3.5" is 4 UTF-16 units, 8 bytes.
  const size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (memory != nullptr) {
    void* data = GlobalLock(memory);
    std::memcpy(data, wide.c_str(), bytes);
    GlobalUnlock(memory);
    // The clipboard owns the memory once it took it.
    if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
  }
  CloseClipboard();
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
  // Only a window that was visible before is shown again; IsWindow covers a window destroyed
  // during the operation.
  if (!visible) show_again.window = nullptr;
  ShowWindow(window_, SW_HIDE);
  operation();
}

}  // namespace qz::pilko::win32
