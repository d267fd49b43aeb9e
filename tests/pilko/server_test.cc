// The built deliverables: libpilko.so through its entry points only, and
// the pilko command as a user runs it.
#include <dlfcn.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pilko/calc_errors.h"
#include "pilko/ltov_ids.h"
#include "pilko/platform/class_factory.h"
#include "pilko/platform/dispatch.h"
#include "pilko/test_process.h"

namespace qz::pilko {
namespace {

using platform::Hresult;

using test::build_dir;
using test::Process_Result;
using test::read_file;
using test::Temporary_Dir;

std::string library_file() { return build_dir() + "/bin/libpilko.so"; }

Process_Result run(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
  return test::run_process(std::move(args), env);
}

// Puts the built pilko command in front of the arguments.
Process_Result pilko(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
  args.insert(args.begin(), build_dir() + "/bin/pilko");
  return run(std::move(args), env);
}

TEST(Libpilko, ExportsOnlyTheFourEntryPoints) {
  // Lists the dynamic symbols that the library itself defines.
  const Process_Result nm = run({"/usr/bin/nm", "-D", "--defined-only", library_file()});
  ASSERT_EQ(nm.status, 0) << nm.err;
  std::set<std::string> exported;
  std::istringstream lines(nm.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    fields >> address >> type >> name;
    // An uppercase type letter marks a global symbol; absolute symbols ("A") and lines without a
    // name field are skipped.
    if (!name.empty() && type != "A" && std::isupper(static_cast<unsigned char>(type[0]))) {
      exported.insert(name);
    }
  }
  EXPECT_EQ(exported, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject",
                                             "DllRegisterServer", "DllUnregisterServer"}));
}

class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves all symbols at load time, so a missing dependency fails here; RTLD_LOCAL
    // keeps the library's symbols out of the global namespace.
    handle_ = dlopen(library_file().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    get_class_object_ =
        reinterpret_cast<Hresult (*)(const platform::Guid*, const platform::Guid*, void**)>(
            dlsym(handle_, "DllGetClassObject"));
    can_unload_ = reinterpret_cast<Hresult (*)()>(dlsym(handle_, "DllCanUnloadNow"));
    register_ = reinterpret_cast<Hresult (*)()>(dlsym(handle_, "DllRegisterServer"));
    unregister_ = reinterpret_cast<Hresult (*)()>(dlsym(handle_, "DllUnregisterServer"));
    // dlsym gives null for a missing entry point.
    ASSERT_TRUE(get_class_object_ && can_unload_ && register_ && unregister_);
  }
  // The library stays loaded: unloading one that carries Qt is not safe.

  platform::Class_Factory* factory() {
    void* out = nullptr;
    // EXPECT rather than ASSERT because the helper returns a value; the caller releases the
    // factory it gets.
    EXPECT_EQ(get_class_object_(&k_clsid_clsTov, &platform::k_iid_class_factory, &out),
              platform::k_s_ok);
    return static_cast<platform::Class_Factory*>(out);
  }

  void* handle_ = nullptr;
  Hresult (*get_class_object_)(const platform::Guid*, const platform::Guid*, void**) = nullptr;
  Hresult (*can_unload_)() = nullptr;
  Hresult (*register_)() = nullptr;
  Hresult (*unregister_)() = nullptr;
};

TEST_F(Server, CreatesClsTovThroughItsClassFactory) {
  // Nonzero beforehand, to show that a failed call clears the out pointer.
  void* out = reinterpret_cast<void*>(1);
  // clsTov's interface id is not a class id, so no factory is available for it.
  EXPECT_EQ(get_class_object_(&k_iid_clsTov, &platform::k_iid_class_factory, &out),
            platform::k_class_e_class_not_available);
  EXPECT_EQ(out, nullptr);
  // The class object offers the class factory interface, not dispatch.
  EXPECT_EQ(get_class_object_(&k_clsid_clsTov, &platform::k_iid_dispatch, &out),
            platform::k_e_no_interface);
  // A null out pointer is rejected.
  EXPECT_EQ(get_class_object_(&k_clsid_clsTov, &platform::k_iid_class_factory, nullptr),
            platform::k_e_pointer);

  platform::Class_Factory* f = factory();
  ASSERT_NE(f, nullptr);
  // A non-null outer object asks for aggregation, which is refused.
  EXPECT_EQ(
      f->create_instance(reinterpret_cast<platform::Unknown*>(f), platform::k_iid_dispatch, &out),
      platform::k_class_e_no_aggregation);
  EXPECT_EQ(f->create_instance(nullptr, platform::k_iid_class_factory, &out),
            platform::k_e_no_interface);
  // Holding only the factory does not keep the library in use; a live object or a server lock
  // does.
  EXPECT_EQ(can_unload_(), platform::k_s_ok);

  ASSERT_EQ(f->create_instance(nullptr, platform::k_iid_dispatch, &out), platform::k_s_ok);
  auto* tov = static_cast<platform::Dispatch*>(out);
  EXPECT_EQ(can_unload_(), platform::k_s_false);

  platform::Variant arg("(1+2)*3");
  platform::Variant result;
  platform::Exception_Info error;
  ASSERT_EQ(tov->invoke("EvaluateExpr", platform::k_invoke_method, &arg, 1, &result, &error),
            platform::k_s_ok);
  EXPECT_EQ(result.to_double(), 9);
  arg = "1+2)";
  // An unbalanced ')' comes back as an exception carrying the calc error number and text.
  ASSERT_EQ(tov->invoke("EvaluateExpr", platform::k_invoke_method, &arg, 1, &result, &error),
            platform::k_disp_e_exception);
  EXPECT_EQ(error.number, k_err_extra_paren);
  EXPECT_EQ(error.description, k_text_extra_paren);
  // Without a drawing the drawing operations answer "".
  ASSERT_EQ(tov->invoke("FunAdd", platform::k_invoke_method, nullptr, 0, &result, &error),
            platform::k_s_ok);
  EXPECT_EQ(result.to_text(), "");

  tov->release();
  // Releasing the only object frees the library again; lock_server(true) keeps it busy until the
  // matching unlock.
  EXPECT_EQ(can_unload_(), platform::k_s_ok);
  EXPECT_EQ(f->lock_server(true), platform::k_s_ok);
  EXPECT_EQ(can_unload_(), platform::k_s_false);
  EXPECT_EQ(f->lock_server(false), platform::k_s_ok);
  EXPECT_EQ(can_unload_(), platform::k_s_ok);
  f->release();
}

TEST_F(Server, RegistersInTheUserRegistrationFile) {
  Temporary_Dir home;
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old != nullptr ? old : "";
  // The registration file goes under a temporary config home instead of the user's real one.
  setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  const std::string file = home.path() + "/pilko/com-classes.ini";

  EXPECT_EQ(register_(), platform::k_s_ok);
  char resolved[PATH_MAX];
  // The file records the library's resolved path, so the expected text uses realpath's result.
  ASSERT_NE(realpath(library_file().c_str(), resolved), nullptr);
  const std::string text = read_file(file);
  EXPECT_NE(text.find("[" + k_clsid_clsTov.to_string() + "]"), std::string::npos) << text;
  EXPECT_NE(text.find("ProgID=LTov.clsTov"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("InprocServer=") + resolved), std::string::npos) << text;
  // The drawing class is registered too, with its ProgID directly under its section header.
  EXPECT_NE(text.find("[" + k_clsid_Dxf_Drawing.to_string() + "]\nProgID=LTov.DxfDrawing"),
            std::string::npos)
      << text;
  EXPECT_EQ(unregister_(), platform::k_s_ok);
  EXPECT_EQ(read_file(file).find("LTov.clsTov"), std::string::npos);
  EXPECT_EQ(read_file(file).find("LTov.DxfDrawing"), std::string::npos);

  // A registration file that cannot be written fails the call.
  setenv("XDG_CONFIG_HOME", (home.path() + "/pilko/com-classes.ini/below").c_str(), 1);
  { std::ofstream(file) << "x"; }
  // The config home now lies below a plain file, so the registration folder cannot be created and
  // registration fails with k_selfreg_e_class.
  EXPECT_EQ(register_(), platform::k_selfreg_e_class);

  // Restores or removes the variable for the tests that follow.
  if (old != nullptr) {
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

// LTov.DxfDrawing, the drawing a script hands to clsTov, through the
// library's entry points.
TEST_F(Server, CreatesTheDrawingClass) {
  void* out = nullptr;
  // The same library also serves the drawing class.
  ASSERT_EQ(get_class_object_(&k_clsid_Dxf_Drawing, &platform::k_iid_class_factory, &out),
            platform::k_s_ok);
  auto* f = static_cast<platform::Class_Factory*>(out);
  ASSERT_EQ(f->create_instance(nullptr, platform::k_iid_dispatch, &out), platform::k_s_ok);
  auto* drawing = static_cast<platform::Dispatch*>(out);
  EXPECT_EQ(can_unload_(), platform::k_s_false);

  Temporary_Dir dir;
  const std::string path = dir.path() + "/plain.dxf";
  // A minimal DXF in group-code and value line pairs: an ENTITIES section with one TEXT entity,
  // then EOF.
  std::ofstream(path) << "0\nSECTION\n2\nENTITIES\n0\nTEXT\n1\n12\n0\nENDSEC\n0\nEOF\n";
  platform::Variant arg(path);
  platform::Variant result;
  platform::Exception_Info error;
  ASSERT_EQ(drawing->invoke("Open", platform::k_invoke_method, &arg, 1, &result, &error),
            platform::k_s_ok)
      << error.description;
  ASSERT_EQ(drawing->invoke("FullName", platform::k_invoke_get, nullptr, 0, &result, &error),
            platform::k_s_ok);
  // FullName returns the path as it was given to Open.
  EXPECT_EQ(result.to_text(), path);
  arg = dir.path() + "/missing.dxf";
  ASSERT_EQ(drawing->invoke("Open", platform::k_invoke_method, &arg, 1, &result, &error),
            platform::k_disp_e_exception);
  // The exception names the drawing's ProgID as its source, and the description includes the
  // system's message for the missing file.
  EXPECT_EQ(error.source, "LTov.DxfDrawing");
  EXPECT_NE(error.description.find("No such file"), std::string::npos) << error.description;

  drawing->release();
  EXPECT_EQ(can_unload_(), platform::k_s_ok);
  f->release();
}

TEST(Pilko_Command, Eval) {
  static const struct {
    std::vector<std::string> args;
    int status;
    const char* out;
    const char* err;
  } k_cases[] = {
      {{"eval", "2^3^2"}, 0, "64\n", ""},
      {{"eval", "1/3"}, 0, "0.333333333333333\n", ""},
      {{"eval", "-2^2"}, 0, "4\n", ""},
      {{"eval", "1e16"}, 0, "1E+16\n", ""},
      {{"eval", "--decimals", "3", "2/3"}, 0, "0.667\n", ""},
      {{"eval", "2/3", "--decimals", "0"}, 0, "1\n", ""},
      {{"eval", "--", "--5"}, 0, "5\n", ""},
      {{"eval", ""}, 0, "0\n", ""},
      {{"eval", "(1+2"}, 1, "", "错误!缺少')'\n-2147220502\n"},
      {{"eval", "1+2)"}, 1, "", "错误!多余')'\n-2147220503\n"},
      {{"eval", "abc"}, 1, "", "错误!表达式是个常数\n13\n"},
      {{"eval", "1/0"}, 1, "", "Division by zero\n11\n"},
  };
  for (const auto& c : k_cases) {
    // LC_ALL=C fixes the child's number formatting for the exact comparisons.
    const Process_Result r = pilko(c.args, {"LC_ALL=C"});
    EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
}

TEST(Pilko_Command, BadUsagePrintsUsage) {
  // Each case must fail with status 2 and print the usage on stderr only: missing or extra
  // arguments, a --decimals of 9, a non-numeric or missing --decimals value, an extra argument to
  // register, and an unknown command.
  static const std::vector<std::string> k_cases[] = {
      {},
      {"eval"},
      {"eval", "1", "2"},
      {"eval", "--decimals", "9", "1"},
      {"eval", "--decimals", "x", "1"},
      {"eval", "1", "--decimals"},
      {"register", "now"},
      {"frobnicate"},
  };
  for (const auto& args : k_cases) {
    const Process_Result r = pilko(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("usage: pilko"), std::string::npos);
  }
}

TEST(Pilko_Command, RegisterAndUnregister) {
  Temporary_Dir home;
  // Given only to the child process, unlike the in-process test, which changes this process's
  // environment.
  const std::string env = "XDG_CONFIG_HOME=" + home.path();
  const std::string file = home.path() + "/pilko/com-classes.ini";
  const Process_Result added = pilko({"register"}, {env});
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_NE(read_file(file).find("ProgID=LTov.clsTov"), std::string::npos);
  const Process_Result removed = pilko({"unregister"}, {env});
  EXPECT_EQ(removed.status, 0) << removed.err;
  // Unregister removes the entry that register wrote.
  EXPECT_EQ(read_file(file).find("LTov.clsTov"), std::string::npos);
}

}  // namespace
}  // namespace qz::pilko
