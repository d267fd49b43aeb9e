#include "pilko/dxf/dxf_document.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "pilko/dxf/dxf_records.h"
#include "pilko/dxf/text_codec.h"
#include "pilko/dxf/text_writer.h"

namespace qz::pilko::dxf {
namespace {

std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string directory_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string error_text(int error) { return std::strerror(error); }

struct File {
  int fd = -1;
  explicit File(int descriptor) : fd(descriptor) {}
  ~File() {
    if (fd >= 0) close(fd);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
};

// Reads the whole regular file `path`; false with errno set (EFBIG when it
// is too large, EISDIR/EINVAL for something that is not a file).
bool read_file(const std::string& path, std::string* bytes, struct stat* state) {
  // Not blocking: opening a FIFO would otherwise wait for a writer.
  const File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.fd < 0) return false;
  if (fstat(file.fd, state) != 0) return false;
  if (S_ISDIR(state->st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (!S_ISREG(state->st_mode)) {
    errno = EINVAL;
    return false;
  }
  if (static_cast<unsigned long long>(state->st_size) >= k_max_file_size) {
    errno = EFBIG;
    return false;
  }
  bytes->clear();
  bytes->reserve(static_cast<size_t>(state->st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    bytes->append(buffer, static_cast<size_t>(n));
    if (bytes->size() >= k_max_file_size) {
      errno = EFBIG;
      return false;
    }
  }
  return true;
}

bool same_file_state(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

bool write_all(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

size_t code_points(const std::string& utf8) {
  size_t count = 0;
  size_t at = 0;
  while (at < utf8.size()) {
    next_code_point(utf8, &at);
    ++count;
  }
  return count;
}

bool same_handle(const std::string& a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    char x = a[k], y = b[k];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<Dxf_Document> Dxf_Document::open(const std::string& path) {
  std::shared_ptr<Dxf_Document> document(new Dxf_Document());
  document->path_ = path;
  document->name_ = base_name(path);
  // Writing replaces the file a link points to, not the link.
  char resolved[PATH_MAX];
  document->file_ = realpath(path.c_str(), resolved) != nullptr ? resolved : path;
  std::string bytes;
  if (!read_file(document->file_, &bytes, &document->file_state_)) {
    const int error = errno;
    if (error == EFBIG) throw Dxf_Error(path + " is too large to read (512 MiB or more)");
    if (error == EINVAL) throw Dxf_Error("cannot read " + path + ": not a regular file");
    throw Dxf_Error("cannot read " + path + ": " + error_text(error));
  }
  document->load(std::move(bytes));
  return document;
}

std::shared_ptr<Dxf_Document> Dxf_Document::parse(std::string bytes, const std::string& name) {
  std::shared_ptr<Dxf_Document> document(new Dxf_Document());
  document->name_ = name;
  document->load(std::move(bytes));
  return document;
}

Dxf_Document::~Dxf_Document() = default;

void Dxf_Document::load(std::string bytes) {
  const std::string& shown = path_.empty() ? name_ : path_;
  Scan_Result scan = scan_groups(bytes);
  switch (scan.status) {
    case Scan_Status::ok:
      break;
    case Scan_Status::empty:
      throw Dxf_Error(shown + " is empty, not a DXF drawing");
    case Scan_Status::binary:
      throw Dxf_Error(shown +
                      " is a binary DXF drawing; only ASCII DXF can be read (save it as ASCII "
                      "DXF, R12 or 2000 to 2018)");
    case Scan_Status::dwg:
      throw Dxf_Error(shown +
                      " is a DWG drawing, not DXF; save it as ASCII DXF (R12 or 2000 to 2018)");
    case Scan_Status::not_dxf:
      throw Dxf_Error(shown + " is not a DXF drawing (line " + std::to_string(scan.line) +
                      " is not what a DXF file holds there)");
    case Scan_Status::truncated:
      throw Dxf_Error(shown + " is truncated: it ends before the end of the drawing (0/EOF)");
    case Scan_Status::too_large:
      throw Dxf_Error(shown + " is too large to read (512 MiB or more)");
  }
  Drawing_Model model = read_drawing(bytes, scan.groups);
  auto codec = std::make_unique<Text_Codec>(model.version, model.code_page);
  bytes_ = std::move(bytes);
  groups_ = std::move(scan.groups);
  model_ = std::move(model);
  codec_ = std::move(codec);
}

std::optional<size_t> Dxf_Document::entity_at(Point p, double tolerance) const {
  std::optional<size_t> best;
  double best_distance = std::numeric_limits<double>::infinity();
  for (size_t k = 0; k < model_.entities.size(); ++k) {
    const Shape& shape = model_.entities[k].shape;
    if (shape.empty()) continue;
    const Box reach{shape.box.x0 - tolerance, shape.box.y0 - tolerance, shape.box.x1 + tolerance,
                    shape.box.y1 + tolerance};
    if (!reach.contains(p)) continue;
    const double d = distance(shape, p);
    if (d <= tolerance && d <= best_distance) {
      best = k;
      best_distance = d;
    }
  }
  return best;
}

std::vector<size_t> Dxf_Document::select(const Box& window, bool crossing) const {
  std::vector<size_t> chosen;
  for (size_t k = 0; k < model_.entities.size(); ++k) {
    const Shape& shape = model_.entities[k].shape;
    if (shape.empty()) continue;
    if (crossing ? crosses(shape, window) : inside(shape, window)) chosen.push_back(k);
  }
  return chosen;
}

void Dxf_Document::add_listener(Document_Listener* listener) { listeners_.push_back(listener); }

void Dxf_Document::remove_listener(Document_Listener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void Dxf_Document::fail(const std::string& message) {
  throw Dxf_Error("the text was not saved: " + message);
}

void Dxf_Document::set_text(size_t entity, const std::string& text) {
  try {
    write(entity, text);
  } catch (const Dxf_Error& e) {
    const std::vector<Document_Listener*> listeners = listeners_;
    for (Document_Listener* l : listeners) l->save_failed(e.what());
    throw;
  }
  const std::vector<Document_Listener*> listeners = listeners_;
  for (Document_Listener* l : listeners) l->text_changed(entity);
}

void Dxf_Document::write(size_t entity, const std::string& text) {
  if (path_.empty()) fail(name_ + " was not read from a file");
  if (entity >= model_.entities.size() || !model_.entities[entity].text) {
    fail("the entity is not a text");
  }
  const Entity& target = model_.entities[entity];
  const bool mtext = target.type == "MTEXT";
  if (!mtext && code_points(text) > k_max_text_characters) {
    fail("a single-line text holds at most " + std::to_string(k_max_text_characters) +
         " characters");
  }
  const std::string encoded = codec_->encode(text);
  const std::vector<std::string> chunks =
      mtext ? codec_->split(encoded, k_mtext_chunk) : std::vector<std::string>{encoded};

  // Someone else's change to the file since we read it is not overwritten.
  const std::string changed = path_ + " 在读入后已被改动，未写入；请重新打开";
  struct stat now {};
  if (stat(file_.c_str(), &now) != 0) {
    if (errno == ENOENT) fail(path_ + " no longer exists");
    fail("cannot read " + path_ + ": " + error_text(errno));
  }
  if (!same_file_state(now, file_state_)) fail(changed);
  std::string on_disk;
  struct stat read_state {};
  if (!read_file(file_, &on_disk, &read_state))
    fail("cannot read " + path_ + ": " + error_text(errno));
  if (on_disk != bytes_ || !same_file_state(read_state, file_state_)) fail(changed);

  // The entity is found again by its handle, or by its place when the
  // file has no handles.
  const std::vector<Record> records = split_records(bytes_, groups_);
  const Record* record = nullptr;
  size_t ordinal = 0;
  for (const Record& r : records) {
    if (r.section != "ENTITIES" || r.type == "SECTION" || r.type == "ENDSEC" ||
        r.type == "VERTEX" || r.type == "SEQEND" || r.type == "ATTRIB") {
      continue;
    }
    const size_t this_ordinal = ordinal++;
    const bool match =
        target.handle.empty()
            ? this_ordinal == target.ordinal
            : same_handle(target.handle,
                          trim_blanks(record_value(bytes_, groups_, r, 5).value_or("")));
    if (match && r.type == target.type) {
      record = &r;
      break;
    }
  }
  if (record == nullptr) fail("the entity is no longer in " + path_);
  const std::vector<size_t> text_groups = text_value_groups(bytes_, groups_, *record);
  if (text_groups.empty()) fail("the entity has no text value to replace");
  std::string updated = replace_text(bytes_, groups_, text_groups, chunks);
  const Scan_Result check = scan_groups(updated);
  if (check.status != Scan_Status::ok ||
      check.groups.size() + text_groups.size() != groups_.size() + chunks.size()) {
    fail("the new text would not fit the file's structure");
  }

  // A new file beside the old one, renamed over it once complete.
  std::string temporary = directory_of(file_) + "/." + base_name(file_) + ".pilko-XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) fail("cannot write in " + directory_of(file_) + ": " + error_text(errno));
  bool written =
      write_all(fd, updated) && fsync(fd) == 0 && fchmod(fd, file_state_.st_mode & 07777) == 0;
  const int write_error = errno;
  written = close(fd) == 0 && written;
  if (!written) {
    unlink(temporary.c_str());
    fail("cannot write " + temporary + ": " + error_text(write_error));
  }
  struct stat before_rename {};
  if (stat(file_.c_str(), &before_rename) != 0 || !same_file_state(before_rename, file_state_)) {
    unlink(temporary.c_str());
    fail(changed);
  }
  if (rename(temporary.c_str(), file_.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    fail("cannot replace " + path_ + ": " + error_text(error));
  }
  const File directory(::open(directory_of(file_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.fd >= 0) fsync(directory.fd);

  struct stat written_state {};
  stat(file_.c_str(), &written_state);
  load(std::move(updated));
  file_state_ = written_state;
}

}  // namespace qz::pilko::dxf
