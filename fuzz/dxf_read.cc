// DXF drawings from untrusted bytes: the group scanner, dxflib's parse of
// the entities, block expansion, picks and windows over the result, and
// the writer of changed texts, which must always leave a file that scans.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "pilko/dxf/dxf_document.h"
#include "pilko/dxf/dxf_groups.h"
#include "pilko/dxf/dxf_records.h"
#include "pilko/dxf/text_codec.h"
#include "pilko/dxf/text_writer.h"

using namespace qz::pilko::dxf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::shared_ptr<Dxf_Document> document;
  try {
    document = Dxf_Document::parse(bytes, "fuzz.dxf");
  } catch (const Dxf_Error&) {
    return 0;
  }

  const Box& extents = document->extents();
  document->entity_at({0, 0}, 1);
  if (!extents.empty()) {
    const Point middle{(extents.x0 + extents.x1) / 2, (extents.y0 + extents.y1) / 2};
    document->entity_at(middle, (extents.x1 - extents.x0) / 100);
    document->select(extents, true);
    document->select(Box::of({extents.x0, extents.y0}, middle), false);
  }

  // Every text replaced in memory, as one chunk and as several, must give
  // a file of the same structure.
  const Scan_Result scan = scan_groups(bytes);
  if (scan.status != Scan_Status::ok) std::abort();
  const Text_Codec codec(document->version(), "");
  const std::vector<std::string> one{codec.encode("12.5\n")};
  const std::vector<std::string> three{"a", codec.encode("合计"), "^ "};
  for (const Record& r : split_records(bytes, scan.groups)) {
    const std::vector<size_t> text = text_value_groups(bytes, scan.groups, r);
    if (text.empty()) continue;
    for (const std::vector<std::string>* chunks : {&one, &three}) {
      const std::string updated = replace_text(bytes, scan.groups, text, *chunks);
      const Scan_Result again = scan_groups(updated);
      if (again.status != Scan_Status::ok ||
          again.groups.size() + text.size() != scan.groups.size() + chunks->size()) {
        std::abort();
      }
    }
  }
  return 0;
}
