// An ASCII DXF drawing read from a file: its model-space entities with
// their geometry, picking and selection windows over them, and the writing
// of a changed text back into the file.
//
// Writing replaces only the values of the entity's text groups, found by
// its handle (by its place in the ENTITIES section in files without
// handles); every other byte stays. The new file is written beside the old
// one and renamed over it once complete. A file that changed on disk since
// it was read (or last written by us) is not overwritten.
//
// Not thread-safe: one thread (the caller's) uses a document.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pilko/dxf/dxf_groups.h"
#include "pilko/dxf/dxf_reader.h"
#include "pilko/dxf/geometry.h"
#include "pilko/platform/file_access.h"

namespace qz::pilko::dxf {

class Text_Codec;

// Told about changes of a document. Listeners must remove themselves
// before they are destroyed.
class Document_Listener {
 public:
  // The entity's text was written to the file.
  virtual void text_changed(size_t entity) = 0;
  // Writing a text failed; `message` says why, for the user.
  virtual void save_failed(const std::string& message) = 0;

 protected:
  ~Document_Listener() = default;
};

class Dxf_Document {
 public:
  // A single-line text holds at most this many characters; longer texts
  // go into MTEXT entities.
  static constexpr size_t k_max_text_characters = 256;
  // MTEXT stores its text in groups of at most this many bytes.
  static constexpr size_t k_mtext_chunk = 250;

  // Reads the drawing at `path`. Throws Dxf_Error saying what is wrong
  // (missing, not DXF, binary, truncated, ...).
  static std::shared_ptr<Dxf_Document> open(const std::string& path);
  // A drawing from bytes in memory, named `name`; it cannot be written.
  static std::shared_ptr<Dxf_Document> parse(std::string bytes, const std::string& name);

  ~Dxf_Document();
  Dxf_Document(const Dxf_Document&) = delete;
  Dxf_Document& operator=(const Dxf_Document&) = delete;

  // The path as given to open() ("" in memory) and its file name.
  const std::string& path() const { return path_; }
  const std::string& name() const { return name_; }
  // $ACADVER ("AC1009" for R12, "AC1015" for 2000, ...), "" when unknown.
  const std::string& version() const { return model_.version; }
  const std::vector<Entity>& entities() const { return model_.entities; }
  const Box& extents() const { return model_.extents; }
  // The file's bytes as last read or written.
  const std::string& bytes() const { return bytes_; }

  // The entity drawn nearest to `p`, within `tolerance` (drawing units);
  // texts are hit anywhere inside their box. Ties go to the entity drawn
  // last (on top).
  std::optional<size_t> entity_at(Point p, double tolerance) const;
  // Entities inside `window` (crossing: also those crossing its edge), in
  // file order.
  std::vector<size_t> select(const Box& window, bool crossing) const;

  // Writes `text` (UTF-8) as the text of entity `entity`, which must be a
  // TEXT or MTEXT. Throws Dxf_Error (and tells the listeners) when it
  // cannot; the file is then unchanged.
  void set_text(size_t entity, const std::string& text);

  void add_listener(Document_Listener* listener);
  void remove_listener(Document_Listener* listener);

 private:
  Dxf_Document() = default;
  void load(std::string bytes);
  void write(size_t entity, const std::string& text);
  [[noreturn]] void fail(const std::string& message);

  std::string path_;
  std::string file_;  // path_ with links resolved: the file that is replaced
  std::string name_;
  std::string bytes_;
  std::vector<Group> groups_;
  Drawing_Model model_;
  std::unique_ptr<Text_Codec> codec_;
  // What the file was when last read or written: a file that is no longer
  // this is someone else's change.
  platform::File_State file_state_;
  std::vector<Document_Listener*> listeners_;
};

}  // namespace qz::pilko::dxf
