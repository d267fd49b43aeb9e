#include "pilko/win32/form_opener.h"

#include <memory>

#include "pilko/form_controls.h"
#include "pilko/form_rules.h"
#include "pilko/mod_tov.h"
#include "pilko/platform/automation_error.h"
#include "pilko/platform/wide_text.h"
#include "pilko/win32/tov_form.h"

namespace qz::pilko::win32 {
namespace {

std::unique_ptr<TovForm>& the_form() {
  static std::unique_ptr<TovForm> form;
  return form;
}

std::function<void(const std::string&)>& error_box() {
  static std::function<void(const std::string&)> box = [](const std::string& message) {
    MessageBoxW(nullptr, platform::to_wide(message).c_str(),
                platform::to_wide(k_form_caption).c_str(), MB_OK | MB_ICONERROR);
  };
  return box;
}

// The window is gone: the object goes at the next message, not inside the
// window procedure that told us.
void forget_later() {
  struct Forget {
    static void CALLBACK run(HWND, UINT, UINT_PTR id, DWORD) {
      KillTimer(nullptr, id);
      if (the_form() && the_form()->window() == nullptr) the_form().reset();
    }
  };
  SetTimer(nullptr, 0, 0, &Forget::run);
}

}  // namespace

void show_tov_form() {
  std::unique_ptr<TovForm>& form = the_form();
  if (form && form->window() == nullptr) form.reset();
  if (!form) {
    auto created = std::make_unique<TovForm>();
    try {
      created->load();
    } catch (const platform::Automation_Error& e) {
      // The caller gets the error, and the user, who may never see the
      // caller's output, is told too.
      error_box()(k_text_settings_unreadable + e.description());
      throw;
    }
    created->set_on_destroyed(&forget_later);
    form = std::move(created);
  }
  form->show();
}

TovForm* current_form() {
  std::unique_ptr<TovForm>& form = the_form();
  return form && form->window() != nullptr ? form.get() : nullptr;
}

void install_form() { modTov::form_opener = &show_tov_form; }

void set_error_box(std::function<void(const std::string& message)> box) {
  error_box() = std::move(box);
}

}  // namespace qz::pilko::win32
