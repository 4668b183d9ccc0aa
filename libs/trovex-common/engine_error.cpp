/*
 * Pairs an error kind with the payload that explains it and turns the pair into an operator text
 * or a log text. The static builders fix the pairing, the typed accessors hand the payload back by
 * reference, and display() and debug() switch on the kind and fetch the payload through those
 * accessors. The builder, the name table and both switches must stay in step, because a kind
 * paired with another payload type stops the process when its text is built.
 */
#include "trovex-common/engine_error.h"

#include "trovex-common/debug_text.h"
#include "trovex-common/fatal.h"

namespace trovex {
namespace {

// Checks which alternative the variant holds, not the kind, and returns a reference into the
// payload, valid while the error object lives and is not assigned to. A mismatch counts as a
// programming error: asking a FieldNotFound error for its lock failure ends the process with
// "engine error has no lock failure".
template <typename T, typename Variant>
const T& payload_as(const Variant& payload, const char* what) {
  const T* value = std::get_if<T>(&payload);
  if (value == nullptr) fatal(std::string("engine error has no ") + what);
  return *value;
}

std::string optional_text_debug(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_quote(*text) + ")" : std::string("None");
}

}  // namespace

// Adds the closing full stop itself, so the comment is passed without one: "00.del" with "too
// short" gives Data corruption (in file `"00.del"`): too short.
std::string DataCorruption::text() const {
  std::string out = "Data corruption";
  if (filepath) out += " (in file `" + debug_path(*filepath) + "`)";
  out += ": " + comment + ".";
  return out;
}

// Looks the name up by the kind's number, with no bounds check, so the table must hold one entry
// per enumerator in the enum's order. DataCorruption is 7 and reads the eighth entry; a kind
// inserted in the enum alone would shift the names of those after it.
const char* engine_error_kind_name(EngineErrorKind kind) {
  static const char* const kNames[] = {"AggregationError",
                                       "OpenDirectoryError",
                                       "OpenReadError",
                                       "OpenWriteError",
                                       "IndexAlreadyExists",
                                       "LockFailure",
                                       "IoError",
                                       "DataCorruption",
                                       "Poisoned",
                                       "FieldNotFound",
                                       "InvalidArgument",
                                       "ErrorInThread",
                                       "IndexBuilderMissingArgument",
                                       "SchemaError",
                                       "SystemError",
                                       "IncompatibleIndex",
                                       "InternalError",
                                       "DeserializeError"};
  return kNames[static_cast<size_t>(kind)];
}

// The variant picks its alternative from the argument's type, and nothing at construction compares
// it with the kind, so each builder has to match the two itself.
EngineError EngineError::aggregation(AggregationError error) {
  return {EngineErrorKind::AggregationError, std::move(error)};
}
EngineError EngineError::open_directory(OpenDirectoryError error) {
  return {EngineErrorKind::OpenDirectoryError, std::move(error)};
}
EngineError EngineError::open_read(OpenReadError error) { return {EngineErrorKind::OpenReadError, std::move(error)}; }
EngineError EngineError::open_write(OpenWriteError error) {
  return {EngineErrorKind::OpenWriteError, std::move(error)};
}
// std::monostate marks a kind without details; a payload accessor called on this error stops the
// process.
EngineError EngineError::index_already_exists() { return {EngineErrorKind::IndexAlreadyExists, std::monostate{}}; }
EngineError EngineError::lock_failure(LockFileError error, std::optional<std::string> text) {
  return {EngineErrorKind::LockFailure, LockFailure{std::move(error), std::move(text)}};
}
// Moves the error into shared ownership first, so copies of the EngineError refer to one IoError.
// The overload taking a kind and a message builds a custom IoError and passes through here too.
EngineError EngineError::io(IoError error) { return io(share(std::move(error))); }
EngineError EngineError::io(SharedIoError error) { return {EngineErrorKind::IoError, std::move(error)}; }
EngineError EngineError::io(IoErrorKind kind, std::string message) {
  return io(IoError::custom(kind, std::move(message)));
}
EngineError EngineError::data_corruption(std::string comment) {
  return {EngineErrorKind::DataCorruption, DataCorruption{std::nullopt, std::move(comment)}};
}
EngineError EngineError::data_corruption(std::filesystem::path filepath, std::string comment) {
  return {EngineErrorKind::DataCorruption, DataCorruption{std::move(filepath), std::move(comment)}};
}
EngineError EngineError::poisoned() { return {EngineErrorKind::Poisoned, std::monostate{}}; }
EngineError EngineError::field_not_found(std::string field_name) {
  return {EngineErrorKind::FieldNotFound, std::move(field_name)};
}
EngineError EngineError::invalid_argument(std::string text) {
  return {EngineErrorKind::InvalidArgument, std::move(text)};
}
EngineError EngineError::error_in_thread(std::string text) { return {EngineErrorKind::ErrorInThread, std::move(text)}; }
// Copies the name, so the pointer need not outlive the call; it must not be null, since a
// std::string is built from it.
EngineError EngineError::index_builder_missing_argument(const char* argument_name) {
  return {EngineErrorKind::IndexBuilderMissingArgument, std::string(argument_name)};
}
EngineError EngineError::schema_error(std::string text) { return {EngineErrorKind::SchemaError, std::move(text)}; }
EngineError EngineError::system_error(std::string text) { return {EngineErrorKind::SystemError, std::move(text)}; }
EngineError EngineError::incompatible_index(Incompatibility incompatibility) {
  return {EngineErrorKind::IncompatibleIndex, incompatibility};
}
EngineError EngineError::internal_error(std::string text) { return {EngineErrorKind::InternalError, std::move(text)}; }
EngineError EngineError::deserialize(DeserializeError error) {
  return {EngineErrorKind::DeserializeError, std::move(error)};
}

const AggregationError& EngineError::aggregation_error() const {
  return payload_as<AggregationError>(payload_, "aggregation error");
}
const OpenDirectoryError& EngineError::open_directory_error() const {
  return payload_as<OpenDirectoryError>(payload_, "directory error");
}
const OpenReadError& EngineError::open_read_error() const {
  return payload_as<OpenReadError>(payload_, "open-read error");
}
const OpenWriteError& EngineError::open_write_error() const {
  return payload_as<OpenWriteError>(payload_, "open-write error");
}
const LockFailure& EngineError::lock_failure() const { return payload_as<LockFailure>(payload_, "lock failure"); }
const SharedIoError& EngineError::io_error() const { return payload_as<SharedIoError>(payload_, "IO error"); }
const DataCorruption& EngineError::data_corruption() const {
  return payload_as<DataCorruption>(payload_, "data corruption");
}
const Incompatibility& EngineError::incompatibility() const {
  return payload_as<Incompatibility>(payload_, "incompatibility");
}
const DeserializeError& EngineError::deserialize_error() const {
  return payload_as<DeserializeError>(payload_, "deserialize error");
}
// Seven kinds store a plain string, and this answers for all of them without telling which.
// DataCorruption and LockFailure keep their texts inside their own structs, so calling this on
// them stops the process.
const std::string& EngineError::text() const { return payload_as<std::string>(payload_, "text"); }

// Fills a fixed template per kind. Plain texts go in without escaping, so a tab in a schema error
// reaches the operator as a tab, while debug() writes it as \t.
std::string EngineError::display() const {
  // The prefix carries the opening quote and this adds the closing one: "Schema error: '" and
  // "boom" give Schema error: 'boom'.
  const auto quoted = [](const char* prefix, const std::string& value) { return prefix + value + "'"; };
  switch (kind_) {
    case EngineErrorKind::AggregationError: return aggregation_error().display();
    // The open errors put the nested debug form inside the quotes, so the failure's name and the
    // path both show: 'DoesNotExist("/idx")'.
    case EngineErrorKind::OpenDirectoryError:
      return quoted("Failed to open the directory: '", open_directory_error().debug());
    case EngineErrorKind::OpenReadError: return quoted("Failed to open file for read: '", open_read_error().debug());
    case EngineErrorKind::OpenWriteError: return quoted("Failed to open file for write: '", open_write_error().debug());
    case EngineErrorKind::IndexAlreadyExists: return "Index already exists";
    // The optional text is printed even when absent, so a busy lock without one reads "Failed to
    // acquire Lockfile: LockBusy. None".
    case EngineErrorKind::LockFailure:
      return "Failed to acquire Lockfile: " + lock_failure().lock_error.debug() + ". " +
             optional_text_debug(lock_failure().text);
    case EngineErrorKind::IoError: return quoted("An IO error occurred: '", io_error()->display());
    case EngineErrorKind::DataCorruption: return quoted("Data corrupted: '", data_corruption().text());
    case EngineErrorKind::Poisoned: return "A thread holding the locked panicked and poisoned the lock";
    case EngineErrorKind::FieldNotFound: return quoted("The field does not exist: '", text());
    case EngineErrorKind::InvalidArgument: return quoted("An invalid argument was passed: '", text());
    case EngineErrorKind::ErrorInThread: return quoted("An error occurred in a thread: '", text());
    case EngineErrorKind::IndexBuilderMissingArgument:
      return quoted("Missing required index builder argument when open/create index: '", text());
    case EngineErrorKind::SchemaError: return quoted("Schema error: '", text());
    case EngineErrorKind::SystemError: return quoted("System error.'", text());
    case EngineErrorKind::IncompatibleIndex: return incompatibility().debug();
    case EngineErrorKind::InternalError: return quoted("Internal error: '", text());
    case EngineErrorKind::DeserializeError: return "Deserialize error: " + deserialize_error().display();
  }
  // Reached when the kind holds no enumerator's value; the switch has no default, which lets
  // compilers warn about a kind it misses.
  return {};
}

// Wraps the payload's log form in the kind's name, so errors nest visibly, as in
// OpenDirectoryError(DoesNotExist("/idx")). Kinds without a payload give the bare name, with no
// parentheses.
std::string EngineError::debug() const {
  const std::string name = engine_error_kind_name(kind_);
  const auto wrap = [&](const std::string& inner) { return name + "(" + inner + ")"; };
  switch (kind_) {
    case EngineErrorKind::AggregationError: return wrap(aggregation_error().debug());
    case EngineErrorKind::OpenDirectoryError: return wrap(open_directory_error().debug());
    case EngineErrorKind::OpenReadError: return wrap(open_read_error().debug());
    case EngineErrorKind::OpenWriteError: return wrap(open_write_error().debug());
    case EngineErrorKind::IndexAlreadyExists:
    case EngineErrorKind::Poisoned: return name;
    case EngineErrorKind::LockFailure:
      return wrap(lock_failure().lock_error.debug() + ", " + optional_text_debug(lock_failure().text));
    case EngineErrorKind::IoError: return wrap(io_error()->debug());
    // The same sentence as in display() goes in unquoted, its final full stop included.
    case EngineErrorKind::DataCorruption: return wrap(data_corruption().text());
    case EngineErrorKind::FieldNotFound:
    case EngineErrorKind::InvalidArgument:
    case EngineErrorKind::ErrorInThread:
    case EngineErrorKind::IndexBuilderMissingArgument:
    case EngineErrorKind::SchemaError:
    case EngineErrorKind::SystemError:
    case EngineErrorKind::InternalError: return wrap(debug_quote(text()));
    case EngineErrorKind::IncompatibleIndex: return wrap(incompatibility().debug());
    case EngineErrorKind::DeserializeError: return wrap(deserialize_error().debug());
  }
  return name;
}

}  // namespace trovex
