// EngineError: the one failure value of every fallible engine operation, one kind per failure
// class with a fixed message template. It lives in trovex-common, not trovex/core, so the byte
// decoders here can return it. Plain value, cheap to copy (IO errors are shared); any thread.
// Display texts reach the operator; debug texts go to logs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "trovex-common/aggregation_error.h"
#include "trovex-common/deserialize_error.h"
#include "trovex-common/directory_error.h"
#include "trovex-common/io_error.h"

namespace trovex {

// The kinds, numbered in this order.
enum class EngineErrorKind : uint8_t {
  AggregationError = 0,
  OpenDirectoryError,
  OpenReadError,
  OpenWriteError,
  IndexAlreadyExists,
  LockFailure,
  IoError,
  DataCorruption,
  Poisoned,
  FieldNotFound,
  InvalidArgument,
  ErrorInThread,
  IndexBuilderMissingArgument,
  SchemaError,
  SystemError,
  IncompatibleIndex,
  InternalError,
  DeserializeError,
};

// A damaged file: where (when known) and what is wrong.
struct DataCorruption {
  std::optional<std::filesystem::path> filepath;
  std::string comment;

  // "Data corruption (in file `"a.idx"`): comment." (the path part only when present); both
  // the display and the debug text.
  std::string text() const;
};

struct LockFailure {
  LockFileError lock_error;
  std::optional<std::string> text;
};

class EngineError {
 public:
  EngineErrorKind kind() const { return kind_; }

  // Builders, one per kind (text kinds take their text).
  static EngineError aggregation(AggregationError error);
  static EngineError open_directory(OpenDirectoryError error);
  static EngineError open_read(OpenReadError error);
  static EngineError open_write(OpenWriteError error);
  static EngineError index_already_exists();
  static EngineError lock_failure(LockFileError error, std::optional<std::string> text);
  static EngineError io(IoError error);
  static EngineError io(SharedIoError error);
  static EngineError data_corruption(std::string comment);
  static EngineError data_corruption(std::filesystem::path filepath, std::string comment);
  static EngineError poisoned();
  static EngineError field_not_found(std::string field_name);
  static EngineError invalid_argument(std::string text);
  static EngineError error_in_thread(std::string text);
  static EngineError index_builder_missing_argument(const char* argument_name);
  static EngineError schema_error(std::string text);
  static EngineError system_error(std::string text);
  static EngineError incompatible_index(Incompatibility incompatibility);
  static EngineError internal_error(std::string text);
  static EngineError deserialize(DeserializeError error);

  // Shorthand for the decoders' own IO failures: io(IoError::custom(kind, message)).
  static EngineError io(IoErrorKind kind, std::string message);

  // Payload access; each REQUIRES the matching kind().
  const AggregationError& aggregation_error() const;
  const OpenDirectoryError& open_directory_error() const;
  const OpenReadError& open_read_error() const;
  const OpenWriteError& open_write_error() const;
  const LockFailure& lock_failure() const;
  const SharedIoError& io_error() const;
  const DataCorruption& data_corruption() const;
  const Incompatibility& incompatibility() const;
  const DeserializeError& deserialize_error() const;
  // The text of FieldNotFound, InvalidArgument, ErrorInThread, IndexBuilderMissingArgument,
  // SchemaError, SystemError and InternalError.
  const std::string& text() const;

  // The operator-facing text, e.g. "The field does not exist: 'title'".
  std::string display() const;
  // The log form, e.g. FieldNotFound("title").
  std::string debug() const;

 private:
  using Payload = std::variant<std::monostate, AggregationError, OpenDirectoryError, OpenReadError, OpenWriteError,
                               LockFailure, SharedIoError, DataCorruption, std::string, Incompatibility,
                               DeserializeError>;
  EngineError(EngineErrorKind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  EngineErrorKind kind_;
  Payload payload_;
};

// The kind's name ("DataCorruption").
const char* engine_error_kind_name(EngineErrorKind kind);

inline std::string engine_error_display(const EngineError& error) { return error.display(); }
inline std::string engine_error_debug(const EngineError& error) { return error.debug(); }
inline EngineError engine_error_from_io(IoError error) { return EngineError::io(std::move(error)); }

}  // namespace trovex
