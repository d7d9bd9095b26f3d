#pragma once
// packsmith's side of the manifest keys: public-key files in, the bundle's
// keys resource out, and their fingerprints for `show`.
#include <optional>
#include <string>
#include <vector>

class ResourceBundle;

// Reads each file as an Ed25519 public key in PEM and stores them all, in
// the order given, as the bundle's manifest keys; prints one line per key.
// Nothing is stored for an empty list. LauncherError naming the file for one
// that is not a public key (a private key is refused: the launcher is shipped
// to everyone).
void AddManifestKeys(ResourceBundle& bundle, const std::vector<std::string>& publicKeyFiles);

// Prints the bundle's manifest keys by fingerprint; false when the resource
// is damaged (the launcher would refuse to start).
bool ShowManifestKeys(const ResourceBundle& bundle);

// --deployment-name NAME and --min-list-version N: what binds signed lists
// to this launcher; nothing is stored when neither is given. LauncherError
// for a malformed value or when the launcher carries no manifest key (an
// unsigned list cannot be bound).
void AddListBinding(ResourceBundle& bundle, const std::optional<std::string>& name,
                    const std::optional<std::string>& minimum, bool keyed);
