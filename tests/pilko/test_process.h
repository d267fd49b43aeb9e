// Helpers for tests that run the built programs: a scratch folder, file
// contents, and a child process with its output collected.
#pragma once

#include <string>
#include <vector>

namespace qz::pilko::test {

// The build folder (ZEF_BUILD_DIR, set by CTest), "." otherwise.
std::string build_dir();

class Temporary_Dir {
 public:
  Temporary_Dir();
  ~Temporary_Dir();
  Temporary_Dir(const Temporary_Dir&) = delete;
  Temporary_Dir& operator=(const Temporary_Dir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);

struct Process_Result {
  int status = -1;  // exit code; -1 when not started or not exited normally
  std::string out;
  std::string err;
};

// Runs args[0] with the test's environment changed by `environment`:
// "NAME=VALUE" sets a variable, "NAME" removes it.
Process_Result run_process(std::vector<std::string> args,
                           const std::vector<std::string>& environment = {});

}  // namespace qz::pilko::test
