/*
 * Keeps each application's settings in one INI file under directory_. Every get reads that file
 * line by line, and every save rewrites it whole. get returns the last matching key found in any
 * section with the wanted name. save copies the lines through, replacing the keys it is given. It
 * appends the keys not yet present at the end of the first matching section, or in a new section
 * at the end of the file. Values pass through escape on the way out and unescape on the way in.
 */
#include "pilko/platform/settings_store.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pilko/platform/ascii_text.h"
#include "pilko/platform/file_access.h"

namespace qz::pilko::platform {
namespace {

std::string escape(const std::string& value) {
  std::string out;
  // Blanks after "=" are layout when read back; a value's own leading blank
  // is escaped.
  if (!value.empty() && (value[0] == ' ' || value[0] == '\t')) out += '\\';
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

std::string unescape(std::string_view value) {
  std::string out;
  for (size_t k = 0; k < value.size(); ++k) {
    if (value[k] == '\\' && k + 1 < value.size()) {
      const char next = value[++k];
      out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    } else {
      out += value[k];
    }
  }
  return out;
}

// The section named by a "[name]" line, lower-cased; nullopt for other lines.
std::optional<std::string> section_of(std::string_view line) {
  const std::string_view t = trimmed(line);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return std::nullopt;
  // Section names are compared trimmed and lower-cased.
  return ascii_lower(trimmed(t.substr(1, t.size() - 2)));
}

// The key of a "key=value" line, lower-cased, and where its value starts.
std::optional<std::pair<std::string, size_t>> key_of(std::string_view line) {
  // The key is everything before the first '=', so a key can never contain '='.
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view t = trimmed(line);
  // Lines starting with ';' or '#' are comments even when they contain '='.
  if (t.empty() || t.front() == ';' || t.front() == '#') return std::nullopt;
  // The second member is the index just past '='. get skips the blanks that follow it.
  return std::make_pair(ascii_lower(trimmed(line.substr(0, eq))), eq + 1);
}

// A missing or unreadable file gives no lines, and no error is reported.
std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

std::string Settings_Store::default_directory() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/pilko/settings";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config/pilko/settings";
  return {};
}

// For example, "a/b" maps to "a_b.ini", ".." maps to "_...ini", and "" maps to "_.ini".
std::string Settings_Store::file_of(const std::string& application) const {
  std::string name;
  for (char c : application) {
    // Keep the name a plain file name.
    name += (c == '/' || c == '\\' || c == '\0') ? '_' : c;
  }
  if (name.empty() || name == "." || name == "..") name = "_" + name;
  return directory_ + "/" + name + ".ini";
}

std::optional<std::string> Settings_Store::get(const std::string& application,
                                               const std::string& section,
                                               const std::string& key) const {
  if (directory_.empty()) return std::nullopt;
  const std::string wanted_section = ascii_lower(section);
  const std::string wanted_key = ascii_lower(key);
  // Tracks whether the current section matches. A repeated section is scanned again each time it
  // appears.
  bool inside = false;
  std::optional<std::string> found;
  for (const std::string& line : read_lines(file_of(application))) {
    if (const auto s = section_of(line)) {
      inside = *s == wanted_section;
    } else if (inside) {
      const auto k = key_of(line);
      if (k && k->first == wanted_key) {
        std::string_view value = std::string_view(line).substr(k->second);
        // Only leading blanks are dropped; trailing blanks stay part of the value.
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
          value.remove_prefix(1);
        }
        // Later matches overwrite earlier ones, so the last occurrence in the file wins.
        found = unescape(value);
      }
    }
  }
  return found;
}

std::string Settings_Store::get(const std::string& application, const std::string& section,
                                const std::string& key, const std::string& fallback) const {
  return get(application, section, key).value_or(fallback);
}

bool Settings_Store::save(const std::string& application, const std::string& section,
                          const std::vector<std::pair<std::string, std::string>>& values,
                          std::string* error) const {
  namespace fs = std::filesystem;
  if (directory_.empty()) {
    if (error != nullptr) *error = "no settings folder (neither XDG_CONFIG_HOME nor HOME is set)";
    return false;
  }
  const std::string path = file_of(application);
  std::vector<std::string> lines = read_lines(path);
  const std::string wanted_section = ascii_lower(section);
  // written[k] records whether values[k] has already been emitted, so each value is written at
  // most once.
  std::vector<bool> written(values.size(), false);

  // Replace the keys inside the section; remember where the section ends.
  std::vector<std::string> out;
  bool inside = false;
  bool seen = false;
  // Appends every value not yet written at the current end of out, then marks all of them as
  // written. As a result, only the first matching section receives the missing keys.
  auto flush_missing = [&] {
    for (size_t k = 0; k < values.size(); ++k) {
      if (!written[k]) out.push_back(values[k].first + "=" + escape(values[k].second));
      written[k] = true;
    }
  };
  for (const std::string& line : lines) {
    if (const auto s = section_of(line)) {
      // Leaving a matching section flushes the missing keys before the next header, so they land
      // inside that section.
      if (inside) flush_missing();
      inside = *s == wanted_section;
      seen = seen || inside;
      out.push_back(line);
      continue;
    }
    if (inside) {
      const auto key = key_of(line);
      if (key) {
        bool replaced = false;
        for (size_t k = 0; k < values.size(); ++k) {
          // Keys match lower-cased on both sides. The line is written with the caller's spelling
          // of the key.
          if (ascii_lower(values[k].first) == key->first) {
            if (!written[k]) out.push_back(values[k].first + "=" + escape(values[k].second));
            written[k] = true;
            replaced = true;
          }
        }
        // A matched line is dropped, even when its value was already written earlier. This removes
        // duplicates of that key in later repeats of the section.
        if (replaced) continue;
      }
    }
    out.push_back(line);
  }
  // Handles a file that ends inside the matching section.
  if (inside) flush_missing();
  if (!seen) {
    // A new section header uses the caller's spelling of the section name.
    out.push_back("[" + section + "]");
    flush_missing();
  }

  std::error_code ec;
  // The folder is created only when something is about to be written, so get never creates it.
  fs::create_directories(directory_, ec);
  if (ec) {
    if (error != nullptr) *error = "cannot create " + directory_ + ": " + ec.message();
    return false;
  }
  std::string text;
  for (const std::string& line : out) text += line + '\n';
  std::string reason;
  if (replace_file(path, text, nullptr, nullptr, &reason) != Replace_Status::ok) {
    if (error != nullptr) *error = reason;
    return false;
  }
  return true;
}

}  // namespace qz::pilko::platform
