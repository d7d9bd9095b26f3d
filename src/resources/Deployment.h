#pragma once
// Deployment settings that are not in the settings record: the link
// buttons' addresses and the two TLS switches. Stored as JSON under the name
// kDeploymentResource:
//   {"links": {"WebsiteBtn": "...", "AccountBtn": "...", "DonateBtn": "...",
//              "DiscordBtn": "...", "FbBtn": "...", "ForumBtn": ""},
//    "noPeerCheck": false, "noHostCheck": false,
//    "network": {"connectTimeout": 30, "lowSpeedLimit": 100, "lowSpeedTime": 60}}
// Absent keys keep their defaults (empty address, switch off, the limits
// below).
#include <string>
#include <string_view>
#include <vector>

#include "resources/ManifestKeys.h"

class ResourceBundle;

struct DeploymentSettings {
  std::u16string WebsiteBtn, AccountBtn, DonateBtn, DiscordBtn, FbBtn, ForumBtn;
  bool noPeerCheck = false;  // true: the server's certificate is not verified
  bool noHostCheck = false;  // true: the certificate's host name is not verified
  // Network limits: seconds to make a connection; a transfer slower than
  // lowSpeedLimit bytes per second for lowSpeedTime seconds is given up.
  long connectTimeout = 30;
  long lowSpeedLimit = 100;
  long lowSpeedTime = 60;
  // The manifest keys of the bundle (their own resource, see ManifestKeys.h);
  // none: manifests are not verified.
  std::vector<ManifestKey> manifestKeys;
  // The operator's CA certificates, PEM text (resource kCaCertificatesResource,
  // written by packsmith --ca-cert), trusted beside the system's store;
  // empty: none.
  std::string caCertificates;
};

inline constexpr std::string_view kCaCertificatesResource = "CACERTS";
inline constexpr size_t kMaxCaCertificatesBytes = 1u << 20;

// Defaults when the bundle has no such resource; LauncherError naming the
// bundle's file when the JSON is malformed or a value has the wrong type, or
// when the manifest keys or the CA certificates are malformed.
DeploymentSettings LoadDeployment(const ResourceBundle& bundle);
// source names the data in messages.
DeploymentSettings ParseDeployment(std::string_view json, const std::string& source);
