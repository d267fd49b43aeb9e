/*
 * Loads one HKEY_CURRENT_USER section of a registry-export text file into a map of named string
 * and dword values. open reads a bounded regular file and converts it to UTF-8. It then scans the
 * text line by line: each section header turns in_key on or off, and each quoted name=value line
 * inside the matching section is parsed and stored. The getters only consult the map that the last
 * open filled.
 */
#include "common/platform/registry_key.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/platform/utf16.h"

namespace qz::common::platform {

namespace {

// The file may hold at most 1 MiB. A longer file is rejected rather than cut short, and
// read_regular_file reads one extra byte so the excess can be seen.
constexpr size_t k_max_file_size = 1 << 20;

// Registry files are commonly UTF-16LE with a mark; everything else is taken
// as UTF-8.
std::string to_utf8(std::string bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::u16string units;
    // Bytes are paired little-endian after the two-byte mark, so 41 00 becomes unit 0x0041; an odd
    // trailing byte is dropped.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    return utf16_to_utf8(units);
  }
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  return bytes;
}

std::string trim(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  const size_t last = s.find_last_not_of(" \t\r");
  // Strips spaces, tabs and carriage returns at both ends, so CRLF files parse like LF files; a
  // line that is all blanks becomes empty.
  return s.substr(first, last - first + 1);
}

bool equal_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Reads a quoted string with \\ and \" escapes starting at text[*at] == '"'.
bool read_quoted(const std::string& text, size_t* at, std::string* out) {
  if (*at >= text.size() || text[*at] != '"') return false;
  out->clear();
  for (size_t i = *at + 1; i < text.size(); ++i) {
    // A backslash makes the next character literal, so an escaped quote does not end the string.
    if (text[i] == '\\' && i + 1 < text.size()) {
      out->push_back(text[++i]);
    } else if (text[i] == '"') {
      *at = i + 1;
      return true;
    } else {
      out->push_back(text[i]);
    }
  }
  // If the text ends before a closing quote, the read fails and *at is left unchanged.
  return false;
}

bool parse_dword(const std::string& digits, uint32_t* value) {
  // At most eight hex digits are accepted, so the shifts cannot overflow: dword:7 gives 7 and
  // dword:FFFFFFFF gives 4294967295.
  if (digits.empty() || digits.size() > 8) return false;
  uint32_t v = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    v = v << 4 | static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}

}  // namespace

std::string Registry_Key::default_file() {
  // An empty variable counts as unset, and XDG_CONFIG_HOME is used only when it holds an absolute
  // path.
  if (const char* file = std::getenv("ZEF_SETTINGS_FILE"); file != nullptr && *file != '\0') {
    return file;
  }
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
    return std::string(config) + "/marlo/registry.reg";
  }
  const char* home = std::getenv("HOME");
  // If HOME is unset, the result is /.config/marlo/registry.reg at the file system root.
  return std::string(home != nullptr ? home : "") + "/.config/marlo/registry.reg";
}

namespace {

// At most `limit` + 1 bytes of a regular file; false for anything else. A
// FIFO or a device would block the reader (the host's thread, in start) or
// never end, so it is refused without being waited on.
bool read_regular_file(const std::string& file, size_t limit, std::string* bytes) {
#if defined(_WIN32)
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  bytes->resize(limit + 1);
  in.read(&(*bytes)[0], static_cast<std::streamsize>(bytes->size()));
  bytes->resize(static_cast<size_t>(in.gcount()));
  return true;
#else
  // O_NONBLOCK makes open return at once on a FIFO that has no writer, so fstat can reject it
  // instead of waiting.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  bytes->resize(limit + 1);
  size_t got = 0;
  // Reads until end of file, an error, or limit + 1 bytes, so the result is larger than limit
  // exactly when the file is too big.
  while (got < bytes->size()) {
    const ssize_t n = ::read(fd, &(*bytes)[got], bytes->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes->resize(got);
  return true;
#endif
}

}  // namespace

bool Registry_Key::open(const std::string& file, const std::string& key_path) {
  values_.clear();
  std::string bytes;
  if (!read_regular_file(file, k_max_file_size, &bytes)) return false;
  if (bytes.size() > k_max_file_size) return false;

  const std::string wanted = "HKEY_CURRENT_USER\\" + key_path;
  std::istringstream lines(to_utf8(std::move(bytes)));
  std::string line;
  bool in_key = false;
  bool found = false;
  while (std::getline(lines, line)) {
    line = trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.rfind(']');
      // The text between the brackets is compared without regard to case, and a header with no
      // closing bracket ends the current section. found stays true once any header has matched,
      // even if that section yields no values.
      in_key = close != std::string::npos && equal_ignoring_case(line.substr(1, close - 1), wanted);
      found = found || in_key;
      continue;
    }
    if (!in_key) continue;
    size_t at = 0;
    std::string name;
    if (!read_quoted(line, &at, &name)) continue;
    const std::string rest = trim(line.substr(at));
    if (rest.empty() || rest[0] != '=') continue;
    const std::string data = trim(rest.substr(1));
    Value value{false, std::string(), 0};
    size_t data_at = 0;
    if (!data.empty() && data[0] == '"') {
      // A string value must end exactly at its closing quote; any trailing text rejects the line.
      if (!read_quoted(data, &data_at, &value.text) || data_at != data.size()) continue;
      value.is_string = true;
    } else if (data.compare(0, 6, "dword:") == 0) {
      if (!parse_dword(data.substr(6), &value.number)) continue;
    } else {
      continue;  // other types (hex:, expandable strings, ...) do not count
    }
    // A name that appears twice keeps its last value that parsed; names are compared with their
    // case as written.
    values_[name] = value;
  }
  return found;
}

bool Registry_Key::get_string(const std::string& name, std::string* value) const {
  const auto it = values_.find(name);
  // A dword stored under this name counts as absent for a string request, and get_dword treats a
  // stored string the same way.
  if (it == values_.end() || !it->second.is_string) return false;
  *value = it->second.text;
  return true;
}

bool Registry_Key::get_dword(const std::string& name, uint32_t* value) const {
  const auto it = values_.find(name);
  if (it == values_.end() || it->second.is_string) return false;
  *value = it->second.number;
  return true;
}

}  // namespace qz::common::platform
