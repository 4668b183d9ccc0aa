// Every name of the cast protocol in one place: message types, JSON keys, routes, header values and
// the fixed texts viewers and the operator see. Constants only; safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lumenark::cast::protocol {

// Message types of /ws and cast_publish.
inline constexpr std::string_view kLiveState = "LIVE_STATE";
inline constexpr std::string_view kUpdateState = "UPDATE_STATE";
inline constexpr std::string_view kRemoteCommand = "REMOTE_COMMAND";

// JSON keys.
inline constexpr std::string_view kType = "type";
inline constexpr std::string_view kState = "state";
inline constexpr std::string_view kPin = "pin";
inline constexpr std::string_view kAction = "action";
inline constexpr std::string_view kPayload = "payload";
inline constexpr std::string_view kCommandId = "commandId";
inline constexpr std::string_view kStatus = "status";
inline constexpr std::string_view kValid = "valid";
inline constexpr std::string_view kOk = "ok";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kResults = "results";
inline constexpr std::string_view kTotalCount = "totalCount";
inline constexpr std::string_view kApp = "app";
inline constexpr std::string_view kName = "name";
inline constexpr std::string_view kVersion = "version";
inline constexpr std::string_view kConnectedClients = "connectedClients";
inline constexpr std::string_view kIps = "ips";
inline constexpr std::string_view kPort = "port";
inline constexpr std::string_view kDevices = "devices";
inline constexpr std::string_view kQuery = "q";
// The viewer's sermon search: its default search type and the corpus it searches.
inline constexpr std::string_view kExact = "exact";
inline constexpr std::string_view kSermonContentMode = "sermon-content";
inline constexpr std::string_view kId = "id";
inline constexpr std::string_view kRef = "ref";
inline constexpr std::string_view kHint = "hint";
inline constexpr std::string_view kSeen = "seen";
inline constexpr std::string_view kSearchType = "type";

// Values.
inline constexpr std::string_view kIdle = "idle";
inline constexpr std::string_view kHealthApp = "Lumenark";
inline constexpr std::string_view kHealthOk = "ok";
inline constexpr std::string_view kCommandIdPrefix = "cast_";

// Events to window `main` (config::kMainWindowLabel).
inline constexpr std::string_view kCastMessageEvent = "cast-message";
inline constexpr std::string_view kNeedMediaEvent = "cast-need-media";
inline constexpr std::string_view kLibrarySearchEvent = "cast-library-search";

// Routes.
inline constexpr std::string_view kWsPath = "/ws";
inline constexpr std::string_view kRemoteVerifyPath = "/api/remote/verify";
inline constexpr std::string_view kRemoteCommandPath = "/api/remote/command";
inline constexpr std::string_view kSyncStatePath = "/api/sync/state";
inline constexpr std::string_view kNetworkInfoPath = "/api/network-info";
inline constexpr std::string_view kHealthPath = "/api/health";
inline constexpr std::string_view kLibrarySearchPath = "/api/library/search";
inline constexpr std::string_view kMediaPrefix = "/media/";
inline constexpr std::string_view kLiveFramePath = "/live/frame";
inline constexpr std::string_view kLiveSoundPath = "/live/sound";
inline constexpr std::string_view kSermonSearchPath = "/api/sermons/search";

// Filters.
inline constexpr std::string_view kCompanionAgentToken = "LumenarkConnect/";
inline constexpr std::string_view kHtmlAccept = "text/html";

// Header values.
inline constexpr std::string_view kJsonType = "application/json";
inline constexpr std::string_view kHtmlType = "text/html; charset=utf-8";
inline constexpr std::string_view kNoStore = "no-store";
inline constexpr std::string_view kNoCache = "no-cache";
inline constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";
inline constexpr std::string_view kMediaCache = "public, max-age=86400";
inline constexpr std::string_view kOctetStream = "application/octet-stream";
inline constexpr std::string_view kTextType = "text/plain; charset=utf-8";
inline constexpr std::string_view kMediaHeaderId = "x-media-id";
inline constexpr std::string_view kMediaHeaderType = "x-media-type";
inline constexpr std::string_view kImageTypePrefix = "image/";

// Texts.
inline constexpr std::string_view kNoFreePort = "No free network port for Wireless Cast (7777-7786).";
inline constexpr std::string_view kPinTooShort = "The PIN needs at least 2 characters.";
inline constexpr std::string_view kInvalidPin = "Invalid Remote PIN";
inline constexpr std::string_view kSermonSearchNotReady = "Sermon search isn't ready on the computer.";
inline constexpr std::string_view kExpectedJson = "Expected request with `Content-Type: application/json`";
inline constexpr std::string_view kJsonParseFailed = "Failed to parse the request body as JSON";
inline constexpr std::string_view kMissingMediaId = "Missing media id";
inline constexpr std::string_view kLibraryNoAnswer = "Lumenark didn't answer.";
inline constexpr std::string_view kTooManySoundListeners = "Too many screens are taking the sound";

// Limits.
inline constexpr std::uint16_t kFirstPort = 7777;
inline constexpr int kPortCount = 10;
inline constexpr std::size_t kChannelCapacity = 64;
// Incoming WebSocket messages and POST bodies larger than this are refused.
inline constexpr std::size_t kMaxMessageBytes = 1048576;
// Nesting this deep is not accepted as JSON.
inline constexpr int kMaxJsonDepth = 128;
// A media item is kept only with 1 to 25 MiB of bytes.
inline constexpr std::size_t kMaxMediaBytes = 26214400;
inline constexpr std::size_t kMaxSoundListeners = 8;
// Sound: one message per tick; at most half a second a message, and a listener that fell further
// behind jumps to the newest tenth of a second.
inline constexpr auto kSoundTick = std::chrono::milliseconds(20);
inline constexpr std::uint64_t kSoundMaxFrames = 24000;
inline constexpr std::uint64_t kSoundKeepFrames = 4800;

}  // namespace lumenark::cast::protocol
