/*
 * Turns the text of meta.json into tracked metadata, in two phases. The text is first parsed into
 * a JSON tree, which small readers, one per record, copy into plain structs; each passes a field
 * table and a callback to json_read_record. Only when the whole tree has been read are the
 * segments handed to the registry, which shares each record by pointer and remembers it weakly.
 * Any reader's error travels straight up, and read_meta_file wraps it as data corruption together
 * with the file's content.
 */
#include "trovex/index/index_meta.h"

#include <span>

#include "trovex-common/debug_text.h"
#include "trovex-common/engine_log.h"
#include "trovex-common/json/json_record.h"
#include "trovex-common/json/json_value.h"
#include "trovex-common/utf8.h"
#include "trovex/directory/decode_helpers.h"

namespace trovex {
namespace {

constexpr std::string_view kZstdMessage =
    "unsupported variant `zstd`, please enable Trovex's `zstd-compression` feature";
// The order is tied to read_compression, which takes index 0 as None and any other as Lz4; a name
// added here needs a case there.
constexpr std::string_view kCompressionNames[] = {"none", "lz4"};

// Every record's array form needs all of its values except IndexSettings, whose array may stop early.
constexpr JsonRecordField kIndexMetaFields[] = {
    {"segments", true, true},
    {"index_settings", false, true},
    {"schema", true, true},
    {"opstamp", true, true},
    {"payload", false, true},
};
// A field's position in a table is the index its reader's callback receives, and its place in the
// array form. Here 0 is segment_id, 1 max_doc and 2 deletes, so reordering the rows means
// reordering the switch in read_segment.
constexpr JsonRecordField kSegmentFields[] = {
    {"segment_id", true, true},
    {"max_doc", true, true},
    {"deletes", false, true},
};
constexpr JsonRecordField kDeleteFields[] = {
    {"num_deleted_docs", true, true},
    {"opstamp", true, true},
};
// Nothing is required in either form: an object may leave keys out and an array may stop early.
// For example ["none",false] sets the first two values and leaves the block size at 16384.
constexpr JsonRecordField kSettingsFields[] = {
    {"docstore_compression", false, false},
    {"docstore_compress_dedicated_thread", false, false},
    {"docstore_blocksize", false, false},
};

JsonResult<DocStoreCompression> read_compression(const JsonValue& value) {
  // A prefix test, so that "zstd" and forms with parameters such as "zstd(3)" both get the message
  // about the missing feature and not the one for an unknown variant.
  if (value.kind == JsonKind::String && value.string.rfind("zstd", 0) == 0) {
    return JsonError::at(std::string(kZstdMessage), value.end);
  }
  TROVEX_JSON_ASSIGN_OR_RETURN(const size_t index, json_read_variant_name(value, kCompressionNames));
  return index == 0 ? DocStoreCompression::None : DocStoreCompression::Lz4;
}

JsonResult<IndexSettings> read_settings(const JsonValue& value) {
  // Starts from the struct's own defaults; the callback overwrites just the fields that are
  // present, so {} and [] both give Lz4, true and 16384.
  IndexSettings settings;
  TROVEX_JSON_RETURN_IF_ERROR(json_read_record(
      value, {"struct IndexSettings", kSettingsFields}, [&](size_t index, const JsonValue& field) -> JsonStatus {
        switch (index) {
          case 0: {
            TROVEX_JSON_ASSIGN_OR_RETURN(settings.docstore_compression, read_compression(field));
            break;
          }
          case 1: {
            TROVEX_JSON_ASSIGN_OR_RETURN(settings.docstore_compress_dedicated_thread, json_read_bool(field));
            break;
          }
          default: {
            TROVEX_JSON_ASSIGN_OR_RETURN(settings.docstore_blocksize, json_read_u64(field));
            break;
          }
        }
        return {};
      }));
  return settings;
}

JsonResult<DeleteMeta> read_deletes(const JsonValue& value) {
  DeleteMeta deletes;
  TROVEX_JSON_RETURN_IF_ERROR(json_read_record(
      value, {"struct DeleteMeta", kDeleteFields}, [&](size_t index, const JsonValue& field) -> JsonStatus {
        if (index == 0) {
          TROVEX_JSON_ASSIGN_OR_RETURN(deletes.num_deleted_docs, json_read_u32(field));
        } else {
          TROVEX_JSON_ASSIGN_OR_RETURN(deletes.opstamp, json_read_u64(field));
        }
        return {};
      }));
  return deletes;
}

JsonResult<SegmentId> read_segment_id(const JsonValue& value) {
  if (value.kind != JsonKind::String) return json_invalid_type(value, "UUID parsable string");
  DirResult<SegmentId, std::string> id = SegmentId::parse(value.string);
  // The id parser knows only the string, so the position in the file is added here from the end of
  // the value.
  if (!id.ok()) return JsonError::at(std::move(id).error(), value.end);
  return *id;
}

JsonResult<InnerSegmentMeta> read_segment(const JsonValue& value) {
  // Stays empty until the callback reads the field. The dereference at the end relies on
  // segment_id being marked as required, which makes json_read_record refuse a record without it.
  std::optional<SegmentId> id;
  uint32_t max_doc = 0;
  std::optional<DeleteMeta> deletes;
  TROVEX_JSON_RETURN_IF_ERROR(json_read_record(
      value, {"struct InnerSegmentMeta", kSegmentFields}, [&](size_t index, const JsonValue& field) -> JsonStatus {
        switch (index) {
          case 0: {
            TROVEX_JSON_ASSIGN_OR_RETURN(id, read_segment_id(field));
            break;
          }
          case 1: {
            TROVEX_JSON_ASSIGN_OR_RETURN(max_doc, json_read_u32(field));
            break;
          }
          default: {
            // A null counts the same as a missing key: no deletes record. A record with 0 deleted
            // documents is kept all the same, because its opstamp still goes into the deletion
            // file's name.
            if (!field.is_null()) {
              TROVEX_JSON_ASSIGN_OR_RETURN(deletes, read_deletes(field));
            }
            break;
          }
        }
        return {};
      }));
  return InnerSegmentMeta{*id, max_doc, deletes};
}

// The file's contents before any segment is registered. The schema is optional only while reading,
// because it has no value until its field has been seen.
struct UntrackedIndexMeta {
  std::vector<InnerSegmentMeta> segments;
  std::optional<Schema> schema;
  uint64_t opstamp = 0;
  IndexSettings index_settings;
  std::optional<std::string> payload;
};

JsonResult<UntrackedIndexMeta> read_index_meta(const JsonValue& value) {
  UntrackedIndexMeta meta;
  TROVEX_JSON_RETURN_IF_ERROR(json_read_record(
      value, {"struct UntrackedIndexMeta", kIndexMetaFields}, [&](size_t index, const JsonValue& field) -> JsonStatus {
        switch (index) {
          case 0: {
            // Checked before the loop, so that an object such as {} is refused as a wrong type and
            // not taken for an empty list.
            if (field.kind != JsonKind::Array) return json_invalid_type(field, "a sequence");
            for (const JsonValue& item : field.items) {
              TROVEX_JSON_ASSIGN_OR_RETURN(InnerSegmentMeta segment, read_segment(item));
              meta.segments.push_back(std::move(segment));
            }
            break;
          }
          case 1: {
            TROVEX_JSON_ASSIGN_OR_RETURN(meta.index_settings, read_settings(field));
            break;
          }
          case 2: {
            TROVEX_JSON_ASSIGN_OR_RETURN(meta.schema, schema_deserialize(field));
            break;
          }
          case 3: {
            TROVEX_JSON_ASSIGN_OR_RETURN(meta.opstamp, json_read_u64(field));
            break;
          }
          default: {
            // Null leaves the payload empty, as a missing key does; any other value must be a
            // string.
            if (!field.is_null()) {
              TROVEX_JSON_ASSIGN_OR_RETURN(meta.payload, json_read_string(field));
            }
            break;
          }
        }
        return {};
      }));
  return meta;
}

}  // namespace

std::string SegmentMeta::relative_path(SegmentFileKind kind) const {
  // Without a deletes record the opstamp is taken as 0, so asking for the Delete file then gives
  // "<id>.0.del". That is a name only; nothing here checks that the file exists.
  return segment_file_name(inner_->segment_id, kind, delete_opstamp().value_or(0));
}

SegmentMeta SegmentMetaRegistry::track(InnerSegmentMeta meta) {
  // The record is built before the lock is taken, which keeps the allocation out of the guarded
  // section.
  auto inner = std::make_shared<const InnerSegmentMeta>(std::move(meta));
  std::lock_guard lock(lock_);
  // Forget the metas nobody holds any more, so a long-lived index does not grow the list.
  std::erase_if(tracked_, [](const std::weak_ptr<const InnerSegmentMeta>& entry) { return entry.expired(); });
  // Stores a weak reference, so the registry never keeps a record alive. Ids are not compared:
  // tracking the same segment twice gives two separate records.
  tracked_.push_back(inner);
  return SegmentMeta(std::move(inner));
}

std::vector<SegmentMeta> SegmentMetaRegistry::live() const {
  std::vector<SegmentMeta> metas;
  std::lock_guard lock(lock_);
  for (const auto& entry : tracked_) {
    // Locking the weak pointer tests and takes ownership in one step, so a record cannot vanish
    // between the two. The returned metas are holders themselves and keep their records live.
    if (auto inner = entry.lock()) metas.push_back(SegmentMeta(std::move(inner)));
  }
  return metas;
}

JsonResult<TrackedIndexMeta> tracked_index_meta_deserialize(std::string_view text, SegmentMetaRegistry& registry) {
  TROVEX_JSON_ASSIGN_OR_RETURN(JsonValue root, json_parse(text));
  TROVEX_JSON_ASSIGN_OR_RETURN(UntrackedIndexMeta meta, read_index_meta(root));
  std::vector<SegmentMeta> segments;
  segments.reserve(meta.segments.size());
  // Registration comes last because nothing after it can report a parse error; a refused file
  // leaves no entries behind.
  for (InnerSegmentMeta& segment : meta.segments) segments.push_back(registry.track(std::move(segment)));
  // The schema can be dereferenced because its field is required, so read_index_meta has failed
  // already if it was absent.
  return TrackedIndexMeta{std::move(segments), std::move(*meta.schema), meta.opstamp, meta.index_settings,
                          std::move(meta.payload)};
}

Result<TrackedIndexMeta> read_meta_file(const Directory& directory, SegmentMetaRegistry& registry) {
  DirResult<OwnedBytes, OpenReadError> bytes = directory.read_whole_file(kMetaFileName);
  if (!bytes.ok()) return EngineError::open_read(std::move(bytes).error());
  // A view into bytes, which must stay alive until the error text below has been built from it.
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->len());
  // Tested ahead of parsing, so that bad encoding has its own message and log line, and the
  // undecodable content is not quoted in the error.
  if (!is_valid_utf8(text)) {
    engine_log(LogLevel::Error, kIndexLogTarget, "Meta data is not valid utf8.");
    return EngineError::data_corruption(kMetaFileName, "Meta file does not contain valid utf8 file.");
  }
  JsonResult<TrackedIndexMeta> meta = tracked_index_meta_deserialize(text, registry);
  if (!meta.ok()) {
    return EngineError::data_corruption(
        kMetaFileName, "Meta file cannot be deserialized. " + meta.error().debug() + ". Content: " + debug_quote(text));
  }
  return std::move(meta).value();
}

}  // namespace trovex
