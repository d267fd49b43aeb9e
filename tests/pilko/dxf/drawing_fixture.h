// Test drawings made by another program (ezdxf, through make_drawing.py)
// in a scratch folder of each test.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qz::pilko::test {

struct Drawing_File {
  std::string path;
  // Handles of the entities make_drawing.py names ("T3", "L", ...).
  std::map<std::string, std::string> handles;
};

// Writes the test drawing in DXF `version` ("R12", "R2000", ... "R2018")
// as `dir`/`name`; `options` go to make_drawing.py ("--binary", ...).
// Fails the current test when the drawing cannot be made.
Drawing_File make_drawing(const std::string& dir, const std::string& version,
                          const std::string& name = "drawing.dxf",
                          const std::vector<std::string>& options = {});

// The text of the entity with `handle` as ezdxf reads it back.
std::string ezdxf_text(const std::string& path, const std::string& handle);
// Its extended data under `appid`, one "code value" line per group.
std::string ezdxf_xdata(const std::string& path, const std::string& handle,
                        const std::string& appid);

}  // namespace qz::pilko::test
