// Opens arbitrary bytes as one column (the first byte picks the code and the format version) and
// runs the operations a range query runs on it. Damaged input must come back as an error at
// opening, never a crash or a read outside the bytes later.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "trovex-columnar/columnar_reader.h"

namespace {

using namespace trovex::columnar;

// A range query asks for rows in batches of at most this many documents; a few bytes can claim
// billions of rows of one constant value.
constexpr uint32_t kBatchRows = 100000;

template <typename T>
void exercise(const Column<T>& column) {
  const uint32_t num_docs = column.index.num_docs();
  for (const uint32_t first_doc : {uint32_t{0}, num_docs > kBatchRows ? num_docs - kBatchRows : 0}) {
    const uint32_t end_doc = num_docs - first_doc > kBatchRows ? first_doc + kBatchRows : num_docs;
    const RowRange rows = column.index.doc_range_to_rows(first_doc, end_doc);
    const uint32_t end_row = rows.end - rows.start > kBatchRows ? rows.start + kBatchRows : rows.end;
    std::vector<uint32_t> hits;
    column.values->row_ids_in_value_range(column.values->min_value(), column.values->max_value(), rows.start,
                                          end_row, hits);
    column.index.rows_to_docs_in_place(first_doc, hits);
  }
  auto iter = column.values->iter();
  for (int n = 0; n < 4096 && iter.next(); ++n) {
  }
  if (const OptionalIndex* optional = column.index.optional_index()) {
    for (uint32_t doc = 0; doc < num_docs && doc < 4096; doc += 7) (void)optional->rank(doc);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto code = static_cast<ColumnCode>(data[0] & 7);
  const uint32_t version = ((data[0] >> 3) & 1) + 1;
  const ColumnEntry entry{trovex::FileSlice(trovex::OwnedBytes::from_vector({data + 1, data + size})), code, version};
  if (auto typed = entry.open(); typed.ok()) {
    std::visit(
        [](const auto& column) {
          if constexpr (requires { column.ordinals; }) {
            exercise(column.ordinals);
          } else {
            exercise(column);
          }
        },
        *typed);
  }
  if (auto as_u64 = entry.open_as_u64(); as_u64.ok()) exercise(*as_u64);
  return 0;
}
