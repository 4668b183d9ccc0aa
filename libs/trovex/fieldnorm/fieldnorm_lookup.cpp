/*
 * Builds field-norm lookups from a stored section or a constant id, and finds a field's section in
 * the composite file.
 */
#include "trovex/fieldnorm/fieldnorm_lookup.h"

#include <string>

#include "trovex/directory/composite_file.h"

namespace trovex {

Result<FieldnormLookup> FieldnormLookup::open(const FileSlice& section, DocId max_doc) {
  // Compared before reading, so a section of the wrong length costs no read; longer is refused as
  // well as shorter.
  if (section.len() != max_doc) {
    return EngineError::data_corruption("field-norm section of " + std::to_string(section.len()) +
                                        " bytes for " + std::to_string(max_doc) + " documents");
  }
  TROVEX_ASSIGN_OR_RETURN(OwnedBytes bytes, section.read_all());
  // The 0 is never looked up, because bytes are present.
  return FieldnormLookup(std::move(bytes), max_doc, 0);
}

FieldnormLookup FieldnormLookup::constant(uint32_t num_docs, uint8_t fieldnorm_id) {
  return FieldnormLookup(std::nullopt, num_docs, fieldnorm_id);
}

Result<std::optional<FieldnormLookup>> fieldnorm_lookup_for_field(const CompositeFile& fieldnorms, uint32_t field,
                                                                  DocId max_doc) {
  const std::optional<FileSlice> section = fieldnorms.section(field, kFieldnormSectionIdx);
  // A missing section is not an error, so the caller can fall back to constant().
  if (!section) return std::optional<FieldnormLookup>();
  TROVEX_ASSIGN_OR_RETURN(FieldnormLookup lookup, FieldnormLookup::open(*section, max_doc));
  return std::optional<FieldnormLookup>(std::move(lookup));
}

}  // namespace trovex
