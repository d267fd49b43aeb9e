// pilko: the calculator component used from a shell, the way a script
// host uses it: load libpilko.so, create LTov.clsTov through its class
// factory, call members by name.
//
//   pilko eval [--decimals N] EXPR   value of EXPR on stdout
//   pilko calc [--drawing FILE.dxf] [--screenshot FILE]
//                                    the calculator window, with a drawing to
//                                    pick texts in (or a picture of both)
//   pilko register | unregister      (un)record the classes for this user
//
// Exit codes: 0 success; 1 an automation error (description, then number,
// on stderr) or a failure of the component; 2 bad usage.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QColor>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QSocketNotifier>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "pilko/command/server_library.h"
#include "pilko/ltov_ids.h"
#include "pilko/number_text.h"
#include "pilko/platform/number_conversion.h"
#include "pilko/platform/registration_file.h"

namespace {

using namespace qz::pilko;

constexpr int k_exit_ok = 0;
constexpr int k_exit_failure = 1;
constexpr int k_exit_usage = 2;

constexpr char k_text_drawing_unreadable[] = "无法打开图纸：";

const char k_usage[] =
    "usage: pilko eval [--decimals N] EXPR\n"
    "       pilko calc [--drawing FILE.dxf] [--screenshot FILE]\n"
    "       pilko register\n"
    "       pilko unregister\n"
    "\n"
    "eval prints the value of the arithmetic expression EXPR; with --decimals N\n"
    "(0 to 8) it is rounded to N decimals. Use -- before an EXPR that starts\n"
    "with \"--\".\n"
    "calc opens the calculator window; with --drawing, an ASCII DXF drawing opens\n"
    "beside it, and the calculator's drawing keys pick texts in it and write\n"
    "results back into the file. With --screenshot it renders the windows to the\n"
    "PNG file FILE instead (no display needed) and exits.\n";

int usage() {
  std::cerr << k_usage;
  return k_exit_usage;
}

bool load(command::Server_Library* library) {
  std::string error;
  if (!library->load(command::default_library_path(), &error)) {
    std::cerr << "pilko: " << error << '\n';
    return false;
  }
  return true;
}

int evaluate(const std::vector<std::string>& args) {
  int decimals = -1;
  std::string expr;
  bool have_expr = false;
  bool options = true;
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    if (options && a == "--") {
      options = false;
    } else if (options && a == "--decimals") {
      if (k + 1 == args.size() || decimals >= 0) return usage();
      const std::string& n = args[++k];
      if (n.size() != 1 || n[0] < '0' || n[0] > '8') return usage();
      decimals = n[0] - '0';
    } else if (!have_expr) {
      expr = a;
      have_expr = true;
    } else {
      return usage();
    }
  }
  if (!have_expr) return usage();

  command::Server_Library library;
  if (!load(&library)) return k_exit_failure;
  std::string error;
  platform::Dispatch* tov = library.create(k_clsid_clsTov, &error);
  if (tov == nullptr) {
    std::cerr << "pilko: " << error << '\n';
    return k_exit_failure;
  }
  platform::Variant arg(expr);
  platform::Variant result;
  platform::Exception_Info info;
  const platform::Hresult hr = tov->invoke(
      "EvaluateExpr", platform::k_invoke_method | platform::k_invoke_get, &arg, 1, &result, &info);
  tov->release();
  if (hr == platform::k_disp_e_exception) {
    std::cerr << info.description << '\n' << info.number << '\n';
    return k_exit_failure;
  }
  if (!platform::succeeded(hr)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    std::cerr << "pilko: EvaluateExpr failed (" << code << ")\n";
    return k_exit_failure;
  }
  const double value = result.to_double();
  std::cout << (decimals >= 0 ? FormatResult(value, decimals) : platform::double_to_text(value))
            << '\n';
  return k_exit_ok;
}

// SIGINT and SIGTERM reach the event loop through this pipe, so that the
// window closes as from its close box and keeps its settings.
int g_signal_pipe[2] = {-1, -1};

void on_stop_signal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(g_signal_pipe[1], &byte, 1);
}

void quit_on_stop_signals(QApplication* application) {
  if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, application);
  QObject::connect(notifier, &QSocketNotifier::activated, application, &QCoreApplication::quit);
  struct sigaction action {};
  action.sa_handler = &on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool has_display() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

// Calls `member` on `object`; prints what failed (also into *reason when
// given) and returns false.
bool call(platform::Dispatch* object, const char* member, platform::Variant* args, size_t count,
          const std::string& what, std::string* reason = nullptr) {
  platform::Variant result;
  platform::Exception_Info info;
  const platform::Hresult hr =
      object->invoke(member, platform::k_invoke_method, args, count, &result, &info);
  std::string failure;
  if (hr == platform::k_disp_e_exception) {
    failure = info.description;
  } else if (!platform::succeeded(hr)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    failure = std::string(member) + " failed (" + code + ")";
  } else {
    return true;
  }
  std::cerr << "pilko: " << what << ": " << failure << '\n';
  if (reason != nullptr) *reason = failure;
  return false;
}

// A drawing that could not be opened is also told on the screen, beside
// the calculator, which opens without it. The box does not wait: the
// calculator stays usable, and no run waits on a box nobody sees.
void tell_on_screen(const std::string& text) {
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return;
  auto* box =
      new QMessageBox(QMessageBox::Warning, "Pilko", QString::fromStdString(text), QMessageBox::Ok);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

QWidget* top_level(const char* name) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == name && widget->isVisible()) return widget;
  }
  return nullptr;
}

// The calculator and, beside it, the drawing, in one picture.
bool save_screenshot(QWidget* form, QWidget* view, const std::string& file) {
  QApplication::processEvents();
  const QPixmap calculator = form->grab();
  QPixmap picture = calculator;
  if (view != nullptr) {
    constexpr int k_gap = 8;
    const QPixmap drawing = view->grab();
    picture = QPixmap(calculator.width() + k_gap + drawing.width(),
                      std::max(calculator.height(), drawing.height()));
    picture.fill(QColor(64, 64, 64));
    QPainter painter(&picture);
    painter.drawPixmap(0, 0, calculator);
    painter.drawPixmap(calculator.width() + k_gap, 0, drawing);
  }
  return picture.save(QString::fromStdString(file), "PNG");
}

int calculator(const std::vector<std::string>& args) {
  std::string screenshot;
  std::string drawing_file;
  bool have_screenshot = false;
  bool have_drawing = false;
  for (size_t k = 0; k < args.size(); k += 2) {
    if (k + 1 == args.size() || args[k + 1].empty()) return usage();
    if (args[k] == "--screenshot" && !have_screenshot) {
      screenshot = args[k + 1];
      have_screenshot = true;
    } else if (args[k] == "--drawing" && !have_drawing) {
      drawing_file = args[k + 1];
      have_drawing = true;
    } else {
      return usage();
    }
  }
  if (!screenshot.empty()) {
    // A picture needs no screen.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
  } else if (!has_display()) {
    std::cerr << "pilko: no display to show the calculator on (DISPLAY is not set); "
                 "--screenshot FILE renders it without one\n";
    return k_exit_failure;
  }
  // The application object outlives everything the library may still hold
  // at exit, so it is never destroyed.
  static int argc = 1;
  static char name[] = "pilko";
  static char* argv[] = {name, nullptr};
  auto* application = new QApplication(argc, argv);

  command::Server_Library library;
  if (!load(&library)) return k_exit_failure;
  std::string error;

  // A drawing that cannot be read is reported; the calculator opens anyway.
  platform::Dispatch* drawing = nullptr;
  std::string drawing_failure;
  if (have_drawing) {
    drawing = library.create(k_clsid_Dxf_Drawing, &error);
    platform::Variant path(drawing_file);
    if (drawing == nullptr) {
      std::cerr << "pilko: " << error << '\n';
      drawing_failure = error;
    } else if (!call(drawing, "Open", &path, 1, "cannot open the drawing", &drawing_failure)) {
      drawing->release();
      drawing = nullptr;
    }
  }

  platform::Dispatch* tov = library.create(k_clsid_clsTov, &error);
  if (tov == nullptr) {
    std::cerr << "pilko: " << error << '\n';
    if (drawing != nullptr) drawing->release();
    return k_exit_failure;
  }
  // Everything the library holds of the drawing goes while Qt is still
  // there: its window is destroyed with it.
  auto release_all = [&] {
    platform::Variant nothing(static_cast<platform::Dispatch*>(nullptr));
    call(tov, "LetDrawObj", &nothing, 1, "LetDrawObj");
    tov->release();
    if (drawing != nullptr) drawing->release();
  };
  if (drawing != nullptr) {
    platform::Variant object(drawing);
    call(tov, "LetDrawObj", &object, 1, "LetDrawObj");
  }

  platform::Variant result;
  platform::Exception_Info info;
  const platform::Hresult hr =
      tov->invoke("ShowTovForm", platform::k_invoke_method, nullptr, 0, &result, &info);
  if (hr == platform::k_disp_e_exception) {
    std::cerr << info.description << '\n' << info.number << '\n';
    release_all();
    return k_exit_failure;
  }
  if (!platform::succeeded(hr)) {
    std::cerr << "pilko: ShowTovForm failed\n";
    release_all();
    return k_exit_failure;
  }
  QWidget* form = top_level("TovForm");
  if (form == nullptr) {
    std::cerr << "pilko: the calculator window did not open\n";
    release_all();
    return k_exit_failure;
  }
  if (drawing != nullptr && !call(drawing, "Activate", nullptr, 0, "cannot show the drawing")) {
    platform::Variant nothing(static_cast<platform::Dispatch*>(nullptr));
    call(tov, "LetDrawObj", &nothing, 1, "LetDrawObj");
  }

  int status = k_exit_ok;
  if (screenshot.empty()) {
    if (have_drawing && drawing == nullptr) {
      tell_on_screen(k_text_drawing_unreadable + drawing_file + "\n" + drawing_failure);
    }
    quit_on_stop_signals(application);
    // Closing the calculator ends the program, also with the drawing open.
    QObject::connect(form, &QObject::destroyed, application, &QCoreApplication::quit);
    status = application->exec();
  } else if (!save_screenshot(form, top_level("PickView"), screenshot)) {
    std::cerr << "pilko: cannot write " << screenshot << '\n';
    status = k_exit_failure;
  }
  release_all();
  return status;
}

int registration(bool add) {
  command::Server_Library library;
  if (!load(&library)) return k_exit_failure;
  const platform::Hresult hr = add ? library.register_server() : library.unregister_server();
  const std::string file = platform::Registration_File::default_path();
  if (!platform::succeeded(hr)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    std::cerr << "pilko: " << (add ? "DllRegisterServer" : "DllUnregisterServer") << " failed ("
              << code << "); registration file: " << (file.empty() ? "(none)" : file) << '\n';
    return k_exit_failure;
  }
  std::cout << k_prog_id << " and " << k_prog_id_drawing
            << (add ? " registered in " : " unregistered from ") << file << '\n';
  return k_exit_ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string verb = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  try {
    if (verb == "eval") return evaluate(args);
    if (verb == "calc") return calculator(args);
    if (verb == "register" && args.empty()) return registration(true);
    if (verb == "unregister" && args.empty()) return registration(false);
  } catch (const std::exception& e) {
    std::cerr << "pilko: " << e.what() << '\n';
    return k_exit_failure;
  }
  return usage();
}
