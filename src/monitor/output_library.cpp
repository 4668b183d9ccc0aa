/*
 * Makes the error values the monitor reports and keeps the one output library the process shares.
 * Each error kind has a fixed text, except that a backend error carries a free description after a
 * common prefix. The library is created on first request and handed out by shared pointer, so a
 * caller keeps the one it got even after another is installed.
 */
#include "monitor/output_library.h"

#include <mutex>

#include "monitor/portaudio_output.h"

namespace lumenark::monitor {

OutputError OutputError::of(OutputErrorKind kind) {
  switch (kind) {
    case OutputErrorKind::kDeviceNotAvailable:
      return {kind, "The requested device is no longer available. For example, it has been unplugged."};
    case OutputErrorKind::kStreamTypeNotSupported:
      return {kind, "The requested stream type is not supported by the device."};
    case OutputErrorKind::kStreamConfigNotSupported:
      return {kind, "The requested stream configuration is not supported by the device."};
    case OutputErrorKind::kInvalidArgument:
      return {kind, "The requested device does not support this capability (invalid argument)"};
    case OutputErrorKind::kStreamIdOverflow:
      return {kind, "Adding a new stream ID would cause an overflow"};
    case OutputErrorKind::kStreamInvalidated:
      return {kind, "The stream configuration is no longer valid and must be rebuilt."};
    case OutputErrorKind::kBufferUnderrunOverrun:
      return {kind, "Buffer underrun/overrun occurred."};
    case OutputErrorKind::kBackendSpecific:
    case OutputErrorKind::kNone:
      break;
  }
  // Reached for kBackendSpecific and kNone alike, so of(kNone) gives a backend error and not an
  // empty one.
  return backend("unknown error");
}

OutputError OutputError::backend(const std::string& description) {
  return {OutputErrorKind::kBackendSpecific, "A backend-specific error has occurred: " + description};
}

OutputError OutputError::play_device_gone() {
  return {OutputErrorKind::kDeviceNotAvailable, "the device associated with the stream is no longer available"};
}

namespace {

struct LibraryHolder {
  std::mutex mutex;
  std::shared_ptr<OutputLibrary> library;  // guarded by mutex
};

LibraryHolder& holder() {
  static LibraryHolder* instance = new LibraryHolder();  // detached monitor threads may outlive main
  return *instance;
}

}  // namespace

std::shared_ptr<OutputLibrary> output_library() {
  LibraryHolder& h = holder();
  std::lock_guard<std::mutex> lock(h.mutex);
  // Created under the lock, so two threads that ask first at the same moment get the same library.
  if (!h.library) h.library = make_portaudio_library();
  return h.library;
}

void set_output_library(std::shared_ptr<OutputLibrary> library) {
  LibraryHolder& h = holder();
  std::lock_guard<std::mutex> lock(h.mutex);
  // After a null, the next output_library() call creates a PortAudio library. The old library may
  // be destroyed here with the mutex held, so its destructor must not call either function.
  h.library = std::move(library);
}

}  // namespace lumenark::monitor
