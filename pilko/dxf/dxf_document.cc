/*
 * Reads an ASCII DXF file into a document and writes a changed text back into it. open and parse
 * both go through load, which scans the groups, turns each failed scan into a Dxf_Error the user
 * can read, and builds the drawing model and text codec. entity_at and select walk the model's
 * entity shapes. set_text calls write, which checks that the file is still as read, finds the
 * record again, rewrites its text groups, replaces the file and reloads it; listeners are then
 * told of success or failure.
 */
#include "pilko/dxf/dxf_document.h"

#include <algorithm>
#include <limits>

#include "pilko/dxf/dxf_records.h"
#include "pilko/dxf/text_codec.h"
#include "pilko/dxf/text_writer.h"
#include "pilko/platform/ascii_text.h"

namespace qz::pilko::dxf {
namespace {

using platform::File_Status;

// Reads the whole file; throws Dxf_Error saying why it cannot.
void read_or_throw(const std::string& path, const std::string& shown, std::string* bytes,
                   platform::File_State* state) {
  // Any status but ok throws, so the caller goes on only with the whole file in `bytes` and its
  // state in `state`.
  std::string error;
  switch (platform::read_whole_file(path, k_max_file_size, bytes, state, &error)) {
    case File_Status::ok:
      return;
    case File_Status::too_large:
      throw Dxf_Error(shown + " is too large to read (512 MiB or more)");
    case File_Status::not_regular:
    case File_Status::not_found:
    case File_Status::failed:
      break;
  }
  throw Dxf_Error("cannot read " + shown + ": " + error);
}

// Counts UTF-8 code points by stepping next_code_point to the end: "aé" is three bytes but two
// code points, so the single-line limit counts characters, not bytes.
size_t code_points(const std::string& utf8) {
  size_t count = 0;
  size_t at = 0;
  while (at < utf8.size()) {
    next_code_point(utf8, &at);
    ++count;
  }
  return count;
}

}  // namespace

std::shared_ptr<Dxf_Document> Dxf_Document::open(const std::string& path) {
  std::shared_ptr<Dxf_Document> document(new Dxf_Document());
  document->path_ = path;
  document->name_ = platform::file_name_of(path);
  // Writing replaces the file a link points to, not the link.
  document->file_ = platform::resolved_path(path);
  std::string bytes;
  // file_state_ records the file as read here; write compares against it before replacing the
  // file.
  read_or_throw(document->file_, path, &bytes, &document->file_state_);
  document->load(std::move(bytes));
  return document;
}

std::shared_ptr<Dxf_Document> Dxf_Document::parse(std::string bytes, const std::string& name) {
  std::shared_ptr<Dxf_Document> document(new Dxf_Document());
  // path_ stays empty, so write refuses this document and load's messages use `name`.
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
  // Members are replaced only after the scan, the model and the codec have all been made, so a
  // load that throws leaves the document as it was.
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
    // A cheap box test comes first, widened by the tolerance on each side: a box from x 0 to 10
    // with tolerance 2 lets x from -2 to 12 through to the exact distance.
    const Box reach{shape.box.x0 - tolerance, shape.box.y0 - tolerance, shape.box.x1 + tolerance,
                    shape.box.y1 + tolerance};
    if (!reach.contains(p)) continue;
    const double d = distance(shape, p);
    // `<=` rather than `<` lets a later entity at the same distance replace an earlier one.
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

// Listeners are not deduplicated: one added twice is told twice, and remove_listener drops every
// copy.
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
    // Listeners are called over a copy, so one that adds or removes listeners in its callback does
    // not disturb the loop; `throw;` rethrows the original error.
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
  // Only single-line texts are limited; an MTEXT value is split instead into groups of at most
  // k_mtext_chunk bytes.
  if (!mtext && code_points(text) > k_max_text_characters) {
    fail("a single-line text holds at most " + std::to_string(k_max_text_characters) +
         " characters");
  }
  const std::string encoded = codec_->encode(text);
  const std::vector<std::string> chunks =
      mtext ? codec_->split(encoded, k_mtext_chunk) : std::vector<std::string>{encoded};

  // Someone else's change to the file since we read it is not overwritten.
  const std::string changed = path_ + " 在读入后已被改动，未写入；请重新打开";
  platform::File_State now;
  std::string error;
  // The state comparison is cheap; the full read and byte comparison below also catch a change
  // that left the recorded state the same.
  switch (platform::file_state(file_, &now, &error)) {
    case File_Status::ok:
      break;
    case File_Status::not_found:
      fail(path_ + " no longer exists");
    default:
      fail("cannot read " + path_ + ": " + error);
  }
  if (!platform::same_file_state(now, file_state_)) fail(changed);
  std::string on_disk;
  platform::File_State read_state;
  if (platform::read_whole_file(file_, k_max_file_size, &on_disk, &read_state, &error) !=
      File_Status::ok) {
    fail("cannot read " + path_ + ": " + error);
  }
  if (on_disk != bytes_ || !platform::same_file_state(read_state, file_state_)) fail(changed);

  // The entity is found again by its handle, or by its place when the
  // file has no handles.
  const std::vector<Record> records = split_records(bytes_, groups_);
  const Record* record = nullptr;
  size_t ordinal = 0;
  for (const Record& r : records) {
    // Section markers and the sub-records of polylines and inserts are skipped and not counted, so
    // the ordinal counts only top-level entities.
    if (r.section != "ENTITIES" || r.type == "SECTION" || r.type == "ENDSEC" ||
        r.type == "VERTEX" || r.type == "SEQEND" || r.type == "ATTRIB") {
      continue;
    }
    const size_t this_ordinal = ordinal++;
    // With a handle, group 5 is compared case-insensitively after trimming blanks; without one,
    // the running ordinal is compared. The type must match too.
    const bool match =
        target.handle.empty()
            ? this_ordinal == target.ordinal
            : platform::same_ignoring_case(
                  target.handle, trim_blanks(record_value(bytes_, groups_, r, 5).value_or("")));
    if (match && r.type == target.type) {
      record = &r;
      break;
    }
  }
  if (record == nullptr) fail("the entity is no longer in " + path_);
  const std::vector<size_t> text_groups = text_value_groups(bytes_, groups_, *record);
  if (text_groups.empty()) fail("the entity has no text value to replace");
  std::string updated = replace_text(bytes_, groups_, text_groups, chunks);
  // The rescan must succeed, and the group count must equal the old count minus the replaced
  // groups plus the new chunks: 1000 groups with 1 text group replaced by 3 chunks must give 1002.
  const Scan_Result check = scan_groups(updated);
  if (check.status != Scan_Status::ok ||
      check.groups.size() + text_groups.size() != groups_.size() + chunks.size()) {
    fail("the new text would not fit the file's structure");
  }

  platform::File_State written_state;
  // replace_file is given the recorded state and reports changed when the file has moved on
  // meanwhile.
  switch (platform::replace_file(file_, updated, &file_state_, &written_state, &error)) {
    case platform::Replace_Status::ok:
      break;
    case platform::Replace_Status::changed:
      fail(changed);
    case platform::Replace_Status::failed:
      fail(error);
  }
  // The model is rebuilt from the written bytes; file_state_ is set after this, so the next write
  // compares against the file as written.
  load(std::move(updated));
  file_state_ = written_state;
}

}  // namespace qz::pilko::dxf
