/*
 * Loads a registration file into a list of sections, edits that list, and writes the whole text
 * back. read_sections splits the file at header lines, and add and remove then replace or drop the
 * sections whose header parses as the class identifier. write_sections joins all sections again
 * and passes the text to replace_file. find only reads. Each call rereads the file, so nothing is
 * kept between calls.
 */
#include "pilko/platform/registration_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "pilko/platform/ascii_text.h"
#include "pilko/platform/file_access.h"

namespace qz::pilko::platform {
namespace {

struct Section {
  std::string header;  // "[...]" line as written; empty for the lines before any section
  // The raw lines up to the next header, in file order and without any trailing carriage return.
  std::vector<std::string> lines;
};

// The class identifier a section header names, if it names one.
std::optional<Guid> section_clsid(const Section& section) {
  std::string_view h = trimmed(section.header);
  // Blanks inside the brackets are trimmed away before parsing, so "[ {…} ]" names the same class
  // as "[{…}]".
  if (h.size() < 2 || h.front() != '[' || h.back() != ']') return std::nullopt;
  return Guid::parse(trimmed(h.substr(1, h.size() - 2)));
}

// False (with *error) only when the file exists but cannot be read.
bool read_sections(const std::string& path, std::vector<Section>* sections, std::string* error) {
  // The list always starts with one headerless section that holds the lines before the first
  // header. Callers can then skip index 0.
  sections->assign(1, Section{});
  std::error_code ec;
  // A missing file reads as that single empty section. If the existence check itself fails, the
  // code goes on to try opening the file.
  if (!std::filesystem::exists(path, ec) && !ec) return true;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error != nullptr) *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    // Carriage returns are stripped so that CRLF files parse the same way. They are written back
    // with LF only.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string_view t = trimmed(line);
    // Any line whose trimmed text starts with '[' opens a section, even without a closing ']'.
    // section_clsid then gives nullopt for it.
    if (!t.empty() && t.front() == '[') {
      sections->push_back(Section{line, {}});
    } else {
      sections->back().lines.push_back(line);
    }
  }
  return true;
}

bool write_sections(const std::string& path, const std::vector<Section>& sections,
                    std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path target(path);
  // Creating a parent directory that already exists leaves ec unset, so it is not an error.
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  if (ec) {
    if (error != nullptr)
      *error = "cannot create " + target.parent_path().string() + ": " + ec.message();
    return false;
  }
  std::ostringstream text;
  for (const Section& s : sections) {
    // Every line gets a '\n', so a file without a final line break gains one.
    if (!s.header.empty()) text << s.header << '\n';
    for (const std::string& line : s.lines) text << line << '\n';
  }
  std::string reason;
  if (replace_file(path, text.str(), nullptr, nullptr, &reason) != Replace_Status::ok) {
    if (error != nullptr) *error = reason;
    return false;
  }
  return true;
}

// Reads the first line whose part before '=' matches `key` without regard to letter case, with the
// value trimmed on both sides. A missing key and an empty value both give "".
std::string value_of(const Section& section, std::string_view key) {
  for (const std::string& line : section.lines) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (same_ignoring_case(trimmed(std::string_view(line).substr(0, eq)), key)) {
      return std::string(trimmed(std::string_view(line).substr(eq + 1)));
    }
  }
  return {};
}

}  // namespace

std::string Registration_File::default_path() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // XDG_CONFIG_HOME counts only when it is absolute. For example, "cfg" is ignored and HOME is
  // used instead.
  if (config != nullptr && config[0] == '/') return std::string(config) + "/pilko/com-classes.ini";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0')
    return std::string(home) + "/.config/pilko/com-classes.ini";
  return {};
}

bool Registration_File::add(const Class_Registration& registration, std::string* error) const {
  std::vector<Section> sections;
  if (!read_sections(path_, &sections, error)) return false;
  // Always exactly these three keys. Replacing a section discards any other lines it held.
  Section entry{"[" + registration.clsid.to_string() + "]",
                {"ProgID=" + registration.prog_id, "InprocServer=" + registration.server_path,
                 "ThreadingModel=" + registration.threading_model}};
  bool replaced = false;
  // Every section with this identifier is replaced, so duplicate sections all become copies of the
  // new entry.
  for (Section& s : sections) {
    const auto clsid = section_clsid(s);
    if (clsid && *clsid == registration.clsid) {
      s = entry;
      replaced = true;
    }
  }
  if (!replaced) sections.push_back(std::move(entry));
  return write_sections(path_, sections, error);
}

bool Registration_File::remove(const Guid& clsid, std::string* error) const {
  std::vector<Section> sections;
  if (!read_sections(path_, &sections, error)) return false;
  const size_t before = sections.size();
  // Walks backwards so that erasing does not shift the indices still to visit. It stops before
  // index 0, the headerless section.
  for (size_t k = sections.size(); k-- > 1;) {
    const auto id = section_clsid(sections[k]);
    if (id && *id == clsid) sections.erase(sections.begin() + static_cast<ptrdiff_t>(k));
  }
  // When nothing matched, the file is left untouched and the call succeeds, even if the file does
  // not exist.
  if (sections.size() == before) return true;
  return write_sections(path_, sections, error);
}

std::optional<Class_Registration> Registration_File::find(std::string_view prog_id) const {
  std::vector<Section> sections;
  // A read failure looks the same as "not registered", because no error text is collected.
  if (!read_sections(path_, &sections, nullptr)) return std::nullopt;
  for (const Section& s : sections) {
    const auto clsid = section_clsid(s);
    // The first section in file order with a matching ProgID wins.
    if (!clsid || !same_ignoring_case(value_of(s, "ProgID"), prog_id)) continue;
    return Class_Registration{*clsid, value_of(s, "ProgID"), value_of(s, "InprocServer"),
                              value_of(s, "ThreadingModel")};
  }
  return std::nullopt;
}

}  // namespace qz::pilko::platform
