#pragma once
// packsmith's side of the operator's CA certificates: PEM files in, the
// bundle's certificate resource out, and their fingerprints for `show`.
#include <string>
#include <vector>

class ResourceBundle;

// Reads every certificate of each PEM file and stores them all, in the order
// given, as the bundle's CA certificates; prints one line per certificate.
// Nothing is stored for an empty list. LauncherError naming the file for one
// that holds anything but certificates (a private key among them is refused:
// the launcher is shipped to everyone), for a certificate given twice, or
// for more than the launcher takes.
void AddCaCertificates(ResourceBundle& bundle, const std::vector<std::string>& files);

// Prints the bundle's CA certificates by SHA-256 fingerprint (as `openssl
// x509 -noout -fingerprint -sha256` prints it); false when the resource is
// damaged (the launcher would refuse to start).
bool ShowCaCertificates(const ResourceBundle& bundle);
