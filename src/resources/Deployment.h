#pragma once
// Deployment settings that are not in the settings record: the link
// buttons' addresses and the two TLS switches. Stored as JSON under the name
// kDeploymentResource:
//   {"links": {"WebsiteBtn": "...", "AccountBtn": "...", "DonateBtn": "...",
//              "DiscordBtn": "...", "FbBtn": "...", "ForumBtn": ""},
//    "noPeerCheck": false, "noHostCheck": false,
//    "network": {"connectTimeout": 30, "lowSpeedLimit": 100, "lowSpeedTime": 60,
//                "maxBytesPerSecond": 0},
//    "mirrors": ["https://mirror-1.example.org/game/", ...],
//    "gameName": "Korvale Vestra"}
// Absent keys keep their defaults (empty address, switch off, the limits
// below, no mirror).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "resources/ManifestKeys.h"

class ResourceBundle;

struct DeploymentSettings {
  std::u16string WebsiteBtn, AccountBtn, DonateBtn, DiscordBtn, FbBtn, ForumBtn;
  // The game's name: the title of the launcher's error boxes and the
  // desktop shortcut's "Play <name>" (1 to 100 characters, no control
  // characters).
  std::u16string gameName = u"Korvale Vestra";
  bool noPeerCheck = false;  // true: the server's certificate is not verified
  bool noHostCheck = false;  // true: the certificate's host name is not verified
  // Network limits: seconds to make a connection; a transfer slower than
  // lowSpeedLimit bytes per second for lowSpeedTime seconds is given up.
  long connectTimeout = 30;
  long lowSpeedLimit = 100;
  long lowSpeedTime = 60;
  // The most the launcher takes from the network per second; 0: no limit.
  int64_t maxBytesPerSecond = 0;
  // Base addresses (UTF-8, each ending in "/") of servers holding the same
  // server folder as the settings' base address.
  std::vector<std::string> mirrors;
  // The manifest keys of the bundle (their own resource, see ManifestKeys.h);
  // none: manifests are not verified.
  std::vector<ManifestKey> manifestKeys;
  // The operator's CA certificates, PEM text (resource kCaCertificatesResource,
  // written by packsmith --ca-cert), trusted beside the system's store;
  // empty: none.
  std::string caCertificates;
  // What binds signed lists to this launcher (resource kListBindingResource,
  // written by packsmith --deployment-name / --min-list-version): the
  // deployment name a list must carry (empty: any), and the lowest list
  // version accepted even in a fresh folder.
  std::string deploymentName;
  uint64_t minListVersion = 0;
};

// "name=<deployment name>\nminimum=<decimal>\n" (both lines always there).
inline constexpr std::string_view kListBindingResource = "LISTBINDING";
inline constexpr size_t kMaxDeploymentNameBytes = 200;
std::vector<uint8_t> EncodeListBinding(const std::string& name, uint64_t minimum);
// Fills d's two members; LauncherError naming source when malformed.
void ParseListBinding(std::span<const uint8_t> data, const std::string& source, DeploymentSettings& d);
// A deployment name packsmith and publish accept: 1 to kMaxDeploymentNameBytes
// bytes of letters, digits, ".", "-" and "_".
bool IsDeploymentName(std::string_view name);

inline constexpr std::string_view kCaCertificatesResource = "CACERTS";
inline constexpr size_t kMaxCaCertificatesBytes = 1u << 20;

// Defaults when the bundle has no such resource; LauncherError naming the
// bundle's file when the JSON is malformed or a value has the wrong type, or
// when the manifest keys or the CA certificates are malformed.
DeploymentSettings LoadDeployment(const ResourceBundle& bundle);
// The bundle's game name; the default when the deployment has none or is
// malformed (that error is reported where the deployment is loaded).
std::u16string GameName(const ResourceBundle& bundle);
// source names the data in messages.
DeploymentSettings ParseDeployment(std::string_view json, const std::string& source);

// Bounds of what a deployment may state.
inline constexpr int64_t kMaxBytesPerSecondLimit = int64_t{1} << 40;
inline constexpr size_t kMaxMirrors = 32;
inline constexpr size_t kMaxMirrorLength = 2048;

// Empty when address can be a mirror's base address (http or https, ending
// in "/", no longer than kMaxMirrorLength); otherwise why it cannot.
std::string MirrorProblem(std::string_view address);
