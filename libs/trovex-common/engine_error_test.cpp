/*
 * Pins the exact error texts, the kind numbers and the way errors travel through Result.
 * Table-driven cases compare finished strings, so a changed word, quote or escape in a formatter
 * fails here. Directory, deserialize and aggregation errors are checked both wrapped in an
 * EngineError and alone. The last tests cover byte units and the Result macros, the latter with
 * small helpers that hand an error up through nested calls.
 */
#include "trovex-common/engine_error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "trovex-common/byte_count.h"
#include "trovex-common/result.h"

namespace trovex {
namespace {

// The directory and lock builders are given a shared IO error, so this wraps one made from ENOENT.
SharedIoError enoent() { return share(IoError::from_errno(ENOENT)); }

// Has a row for each of the 18 kinds, and more where the payload varies, such as a lock failure
// with and without text. A new kind needs its own row, because the loop covers just what the table
// lists.
TEST(EngineError, DisplayAndDebugTextsOfEveryKind) {
  // ENOENT is 2 on Linux, and both expected forms carry that number with the message, so the rows
  // built from this errno share the two strings.
  const std::string os_display = "No such file or directory (os error 2)";
  const std::string os_debug = "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }";
  // The last number is the index format: 9 here against the engine's own 7, which is what the
  // mismatch text reports. The first two supply the "0.26.x" in its advice.
  const Version future{0, 26, 0, 9};
  const std::string mismatch =
      "Library version: 7, index version: 9. Change trovex to a version compatible with index format 9 (e.g. "
      "0.26.x) and rebuild your project.";
  const struct {
    EngineError error;
    std::string display;
    std::string debug;
  } cases[] = {
      {EngineError::aggregation(AggregationError::invalid_request("bad \"x\"")),
       "InvalidRequest: \"bad \\\"x\\\"\"", "AggregationError(InvalidRequest(\"bad \\\"x\\\"\"))"},
      {EngineError::open_directory(OpenDirectoryError::does_not_exist("/idx")),
       "Failed to open the directory: 'DoesNotExist(\"/idx\")'", "OpenDirectoryError(DoesNotExist(\"/idx\"))"},
      {EngineError::open_directory(OpenDirectoryError::io(enoent(), "/idx")),
       "Failed to open the directory: 'IoError { io_error: " + os_debug + ", directory_path: \"/idx\" }'",
       "OpenDirectoryError(IoError { io_error: " + os_debug + ", directory_path: \"/idx\" })"},
      {EngineError::open_read(OpenReadError::file_does_not_exist("meta.json")),
       "Failed to open file for read: 'FileDoesNotExist(\"meta.json\")'",
       "OpenReadError(FileDoesNotExist(\"meta.json\"))"},
      {EngineError::open_read(OpenReadError::incompatible_index(version_mismatch(future))),
       "Failed to open file for read: 'IncompatibleIndex(" + mismatch + ")'",
       "OpenReadError(IncompatibleIndex(" + mismatch + "))"},
      {EngineError::open_write(OpenWriteError::file_already_exists("a\\b")),
       "Failed to open file for write: 'FileAlreadyExists(\"a\\\\b\")'",
       "OpenWriteError(FileAlreadyExists(\"a\\\\b\"))"},
      {EngineError::index_already_exists(), "Index already exists", "IndexAlreadyExists"},
      {EngineError::lock_failure(LockFileError::lock_busy(), std::nullopt),
       "Failed to acquire Lockfile: LockBusy. None", "LockFailure(LockBusy, None)"},
      {EngineError::lock_failure(LockFileError::io(enoent()), "held"),
       "Failed to acquire Lockfile: IoError(" + os_debug + "). Some(\"held\")",
       "LockFailure(IoError(" + os_debug + "), Some(\"held\"))"},
      {EngineError::io(IoError::from_errno(ENOENT)), "An IO error occurred: '" + os_display + "'",
       "IoError(" + os_debug + ")"},
      {EngineError::io(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"),
       "An IO error occurred: 'failed to fill whole buffer'",
       "IoError(Custom { kind: UnexpectedEof, error: \"failed to fill whole buffer\" })"},
      {EngineError::data_corruption("bad footer"), "Data corrupted: 'Data corruption: bad footer.'",
       "DataCorruption(Data corruption: bad footer.)"},
      {EngineError::data_corruption("00.del", "too short"),
       "Data corrupted: 'Data corruption (in file `\"00.del\"`): too short.'",
       "DataCorruption(Data corruption (in file `\"00.del\"`): too short.)"},
      {EngineError::poisoned(), "A thread holding the locked panicked and poisoned the lock", "Poisoned"},
      {EngineError::field_not_found("title"), "The field does not exist: 'title'", "FieldNotFound(\"title\")"},
      {EngineError::invalid_argument("Document #(3) does not match"),
       "An invalid argument was passed: 'Document #(3) does not match'",
       "InvalidArgument(\"Document #(3) does not match\")"},
      {EngineError::error_in_thread("x"), "An error occurred in a thread: 'x'", "ErrorInThread(\"x\")"},
      {EngineError::index_builder_missing_argument("schema"),
       "Missing required index builder argument when open/create index: 'schema'",
       "IndexBuilderMissingArgument(\"schema\")"},
      {EngineError::schema_error("tab\t"), "Schema error: 'tab\t'", "SchemaError(\"tab\\t\")"},
      {EngineError::system_error("boom"), "System error.'boom'", "SystemError(\"boom\")"},
      {EngineError::incompatible_index(version_mismatch(future)), mismatch, "IncompatibleIndex(" + mismatch + ")"},
      {EngineError::internal_error("One of the mapped execution failed."),
       "Internal error: 'One of the mapped execution failed.'",
       "InternalError(\"One of the mapped execution failed.\")"},
      {EngineError::deserialize(DeserializeError::type_mismatch(ValueType::U64, ValueType::String)),
       "Deserialize error: Type Mismatch: Expected U64 but found String",
       "DeserializeError(TypeMismatch { expected: U64, actual: String })"},
  };
  // EXPECT_EQ goes on after a mismatch, so one run reports all the rows whose texts changed.
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

// Calls the nested errors directly, so a failure here points to the payload type and not to
// EngineError's templates. The memory rows also show byte formatting inside a message: 1000
// becomes 1.00 KB and 999999 becomes 1000.00 KB, whereas the debug form keeps raw numbers.
TEST(EngineError, DeserializeAndAggregationTexts) {
  // The texts are computed while the table is built, which lets rows mix error types and both text
  // forms.
  const struct {
    std::string actual;
    std::string expected;
  } cases[] = {
      {DeserializeError::unsupported_type(ValueType::JSONObject).display(),
       "Unsupported Type: JSONObject cannot be deserialized from the given visitor"},
      {DeserializeError::unsupported_type(ValueType::IpAddr).debug(), "UnsupportedType(IpAddr)"},
      {DeserializeError::corrupted_value(share(IoError::custom(IoErrorKind::InvalidData, "bad"))).display(),
       "The value could not be read: bad"},
      {DeserializeError::custom("plain").display(), "plain"},
      {DeserializeError::custom("plain").debug(), "Custom(\"plain\")"},
      {DeserializeError::unsupported_version(3, 2).display(), "Version 3, Max version supported: 2"},
      {DeserializeError::unsupported_version(3, 2).debug(), "UnsupportedVersion(3, 2)"},
      {AggregationError::internal_error("x").display(), "InternalError: \"x\""},
      {AggregationError::date_histogram_parse_error({DateHistogramParseError::Kind::UnitMissing, "1"}).display(),
       "Date histogram parse error: UnitMissing(\"1\")"},
      {AggregationError::date_histogram_parse_error({DateHistogramParseError::Kind::OutOfBounds, "y"}).debug(),
       "DateHistogramParseError(OutOfBounds(\"y\"))"},
      {AggregationError::memory_exceeded(1000, 999999).display(),
       "Aborting aggregation because memory limit was exceeded. Limit: 1.00 KB, Current: 1000.00 KB"},
      {AggregationError::memory_exceeded(1, 2).debug(), "MemoryExceeded { limit: 1, current: 2 }"},
      {AggregationError::bucket_limit_exceeded(65000, 65001).display(),
       "Aborting aggregation because bucket limit was exceeded. Limit: 65000, Current: 65001"},
      {AggregationError::bucket_limit_exceeded(1, 2).debug(), "BucketLimitExceeded { limit: 1, current: 2 }"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

// Fixes the first, two middle and the last kind, so inserting one anywhere before the last moves
// at least number 17 and fails. Checking the last name as well catches a name table that lacks an
// entry.
TEST(EngineError, KindsKeepTheirNumbering) {
  EXPECT_EQ(static_cast<int>(EngineErrorKind::AggregationError), 0);
  EXPECT_EQ(static_cast<int>(EngineErrorKind::DataCorruption), 7);
  EXPECT_EQ(static_cast<int>(EngineErrorKind::IncompatibleIndex), 15);
  EXPECT_EQ(static_cast<int>(EngineErrorKind::DeserializeError), 17);
  EXPECT_STREQ(engine_error_kind_name(EngineErrorKind::DeserializeError), "DeserializeError");
  EXPECT_STREQ(value_type_name(ValueType::PreTokStr), "PreTokStr");
}

TEST(DirectoryError, DebugForms) {
  EXPECT_EQ(LockFileError::lock_busy().debug(), "LockBusy");
  EXPECT_EQ(DeleteFileError::file_does_not_exist("meta.json").debug(), "FileDoesNotExist(\"meta.json\")");
  // The quote inside the path must come out escaped, or the text would seem to end after /a.
  EXPECT_EQ(OpenDirectoryError::not_a_directory("/a\"b").debug(), "NotADirectory(\"/a\\\"b\")");
  EXPECT_EQ(OpenReadError::io(share(IoError::custom(IoErrorKind::Other, "x")), "f").debug(),
            "IoError { io_error: Custom { kind: Other, error: \"x\" }, filepath: \"f\" }");
  // Pinned by value: a version change means editing this line, and a new last number also affects
  // "Library version: 7" in the first test.
  EXPECT_EQ(engine_version(), (Version{0, 25, 0, 7}));
}

// Units step by 1000, not 1024: 1536 / 1000 is 1.536, printed as 1.54 KB. The unit is picked
// before rounding, so 999999 stays in KB as 1000.00, although one byte more gives 1.00 MB. Nothing
// above PB is used, so UINT64_MAX, about 1.8447e19, divided by 1e15 prints as 18446.74 PB.
TEST(ByteCount, DecimalUnits) {
  const struct {
    uint64_t bytes;
    const char* text;
  } cases[] = {{0, "0 B"},           {999, "999 B"},          {1000, "1.00 KB"},
               {1536, "1.54 KB"},    {999999, "1000.00 KB"},  {1000000, "1.00 MB"},
               {1000000000000000ULL, "1.00 PB"}, {UINT64_MAX, "18446.74 PB"}};
  for (const auto& c : cases) EXPECT_EQ(byte_count_display(c.bytes), c.text) << c.bytes;
}

// Shows both ways to make a Result: a returned EngineError becomes a failure, a plain int a
// success. Zero is refused too, which check(0) relies on.
Result<int> parse_positive(int v) {
  if (v <= 0) return EngineError::invalid_argument("not positive");
  return v;
}

// On failure the macro returns the error before the multiplication; on success it declares checked
// with the unwrapped value.
Result<int> doubled(int v) {
  TROVEX_ASSIGN_OR_RETURN(const int checked, parse_positive(v));
  return checked * 2;
}

// Drops the int and passes on just success or failure, so here the macro carries an error from a
// Result<int> into a Status.
Status check(int v) {
  TROVEX_RETURN_IF_ERROR(doubled(v));
  return ok_status();
}

// Follows values both ways: 4 doubles to 8, -1 fails in parse_positive() and leaves doubled() with
// its kind intact, and 0 climbs one level more through check() with its text unchanged.
TEST(Result, MacrosPassErrorsUp) {
  EXPECT_EQ(*doubled(4), 8);
  EXPECT_EQ(doubled(-1).error().kind(), EngineErrorKind::InvalidArgument);
  EXPECT_TRUE(check(1).ok());
  EXPECT_EQ(check(0).error().text(), "not positive");
}

}  // namespace
}  // namespace trovex
