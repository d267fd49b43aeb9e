/*
 * Runs make_drawing.py with one fixed Python interpreter to write test drawings and to read their
 * entities back, so the DXF tests can check results against a separate reader. make_drawing and
 * both readers go through script, which puts the interpreter and the script path in front of the
 * arguments.
 */
#include "pilko/dxf/drawing_fixture.h"

#include <gtest/gtest.h>

#include <sstream>

#include "pilko/test_process.h"

namespace qz::pilko::test {
namespace {

// Debian's interpreter, the one python3-ezdxf is installed for (a python3
// found first on PATH may be another one).
constexpr char k_python[] = "/usr/bin/python3";
constexpr char k_script[] = PILKO_TEST_SOURCE_DIR "/dxf/make_drawing.py";

Process_Result script(std::vector<std::string> args) {
  args.insert(args.begin(), {k_python, k_script});
  return run_process(std::move(args));
}

}  // namespace

Drawing_File make_drawing(const std::string& dir, const std::string& version,
                          const std::string& name, const std::vector<std::string>& options) {
  Drawing_File file;
  file.path = dir + "/" + name;
  std::vector<std::string> args = {"write", version, file.path};
  args.insert(args.end(), options.begin(), options.end());
  const Process_Result r = script(args);
  EXPECT_EQ(r.status, 0) << "make_drawing.py " << version << ": " << r.err;
  // The script prints pairs of entity name and handle separated by whitespace; a failed run is
  // reported but still returns whatever pairs were read.
  std::istringstream lines(r.out);
  std::string entity, handle;
  while (lines >> entity >> handle) file.handles[entity] = handle;
  return file;
}

std::string ezdxf_text(const std::string& path, const std::string& handle) {
  const Process_Result r = script({"text", path, handle});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string text = r.out;
  // Drops a single trailing newline, while ezdxf_xdata below returns the output whole, one line
  // per group.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string ezdxf_xdata(const std::string& path, const std::string& handle,
                        const std::string& appid) {
  const Process_Result r = script({"xdata", path, handle, appid});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

}  // namespace qz::pilko::test
