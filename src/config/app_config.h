// The product's built-in configuration: product, build, main-window, security, bundle and plugin
// settings, and the product information, assembled into the application context. The built-in
// defaults that are secrets or endpoints (the updater's endpoint and public key, the cast service's
// default remote PIN) may be replaced by an installer or administrator through the environment
// settings below, without rebuilding; they are never logged. Any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "config/app_context.h"

namespace lumenark::config {

inline constexpr std::string_view kProductName = "Lumenark - Wayfarer's Edition";
inline constexpr std::string_view kExecutableName = "lumenark-wayfarers-edition";
inline constexpr std::string_view kVersion = "1.4.1";
inline constexpr std::string_view kIdentifier = "com.lumenark.app";
inline constexpr std::string_view kAuthors = "Quillfen";
inline constexpr std::string_view kDescription = "Lumenark worship presentation";
inline constexpr std::string_view kPackageName = "app";

inline constexpr std::string_view kDevUrl = "http://localhost:3000/";
inline constexpr std::string_view kFrontendDist = "../dist";

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowUrl = "index.html";
inline constexpr double kMainWindowWidth = 1360;
inline constexpr double kMainWindowHeight = 860;
inline constexpr double kMainWindowMinWidth = 960;
inline constexpr double kMainWindowMinHeight = 640;

inline constexpr std::string_view kMessageCapability = "message";
inline constexpr std::string_view kMessageCapabilityDescription = "Wayfarer's Edition: sermon library search commands";

// Built-in defaults of the settings an installer may change.
inline constexpr std::string_view kDefaultUpdaterEndpoint =
    "https://download.quillfen.app/updates/wayfarers/latest.json";
inline constexpr std::string_view kDefaultUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzhCQzU2QjIwRTE2QUVCQQpSV1M2cmhZT3NsYTh5RHZncWh0V1VF"
    "U00vcWwxN3N6anRmY1pueXlNd0wyTlJNNGIrZjJEZ3pDUAo=";
inline constexpr std::string_view kDefaultCastPin = "4921";
inline constexpr std::string_view kUpdaterInstallMode = "passive";

// The environment settings that replace them. A value that is not of the setting's form (an https
// address, Base64 text, four ASCII digits) is ignored and the built-in default stays.
inline constexpr const char* kUpdaterEndpointEnv = "LUMENARK_UPDATER_ENDPOINT";
inline constexpr const char* kUpdaterPubkeyEnv = "LUMENARK_UPDATER_PUBKEY";
inline constexpr const char* kCastDefaultPinEnv = "LUMENARK_CAST_DEFAULT_PIN";

// "1.4.1" -> {1, 4, 1}; pre-release and build parts after '-' and '+'. Fails on anything else.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

// The configuration, with the environment's replacements applied. Throws when one of its own
// constants fails its check (a build fault: the context thread turns it into the end of the process).
AppConfiguration build_app_configuration();
ProductInfo build_product_info();

// The complete context: configuration, product information, the permission table and the assets.
// Called once per process, on the context thread.
AppContext build_app_context(std::shared_ptr<const AssetBundle> assets,
                             std::shared_ptr<const PermissionTable> permissions);

}  // namespace lumenark::config
