/*
 * Creates Ed25519 key pairs and signs the manifest with them. PrepareSigning loads the private
 * keys and fixes version and expiry, and BindSigning then adds the deployment name and next keys
 * to the same ManifestSigning. RootStamp and EntrySha256 turn that state into what the manifest
 * carries, and WriteManifestAndSignature signs the finished text and puts both files in place. An
 * empty key list means unsigned throughout, and then only the version is stamped. RunKeygen stands
 * apart from this path and uses only the file helpers.
 */
#include "Sign.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include "FileOps.h"
#include "platform/Files.h"
#include "resources/Deployment.h"
#include "resources/ManifestKeys.h"
#include "manifest/ManifestFormat.h"
#include "manifest/SignatureFile.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxKeyFileBytes = 64 * 1024;

std::string ReadKeyFile(const fs::path& path) {
  UniqueFd fd = OpenForReading(path);
  const auto mode = FilePermissions(fd);
  // Any bit for group or others triggers the warning: mode 640 leaves 040 under the mask, mode 600
  // leaves nothing. The key is still used.
  if (mode && (*mode & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none)
    std::fprintf(stderr, "publish: warning: the private key %s can be read by others (mode %03o); chmod 600 it\n",
                 PathToUtf8(path).c_str(), static_cast<unsigned>(*mode & fs::perms::all));
  std::string text;
  char buf[4096];
  while (size_t n = ReadSome(fd, buf, sizeof buf, path)) {
    text.append(buf, n);
    if (text.size() > kMaxKeyFileBytes) throw PublishError(PathToUtf8(path) + " is too large to be a private key");
  }
  return text;
}

// A view, not a copy: the text must outlive it. A temporary passed in the same call expression
// lives until that expression ends, which is enough for the key parsers below.
std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Written and flushed beside its target, renamed into place by Commit.
class StagedFile {
 public:
  // Does all the work that is likely to fail, such as filling the disk, while the target still has
  // its old content. Only Commit touches the target.
  StagedFile(const fs::path& target, std::string_view bytes) {
    CreateBeside(file_, target);
    WriteAll(file_.Fd(), bytes.data(), bytes.size(), file_.TemporaryPath());
    int err = 0;
    if (!file_.Finish(err)) ThrowErrno("write", file_.TemporaryPath(), err);
    target_ = target;
  }

  void Commit() {
    int err = 0;
    if (!file_.Commit(err)) ThrowErrno("replace", target_, err);
  }

 private:
  DurableFile file_;
  fs::path target_;
};

// Creates path exclusively with mode and writes text to it, flushed.
void CreateNew(const fs::path& path, std::string_view text, fs::perms mode) {
  int err = 0;
  UniqueFd fd = CreateNewFile(path, mode, err);
  // Outside the try block on purpose: when the file already exists it belongs to someone else and
  // must not be removed by the cleanup below.
  if (!fd.Valid()) ThrowErrno(IsAlreadyThere(err) ? "overwrite (it exists)" : "create", path, err);
  try {
    WriteAll(fd, text.data(), text.size(), path);
    if (!FileFlush(fd, err) || !FileClose(fd, err)) ThrowErrno("write", path, err);
  } catch (...) {
    // A half-written file would make the next attempt fail as already existing, so it is removed.
    // The removal's own error is dropped in favour of the first one.
    int ignored = 0;
    RemoveFile(path, ignored);
    throw;
  }
}

}  // namespace

ManifestSigning PrepareSigning(const std::vector<fs::path>& keyFiles, std::optional<unsigned> expiryDays,
                               uint64_t previousVersion, int64_t now) {
  ManifestSigning s;
  // The largest version ever written is this 19-digit bound itself: a previous version one below
  // it still passes and grows to it, and the next run is refused.
  if (previousVersion >= 9'999'999'999'999'999'999ull)
    throw PublishError("the previous manifest's version " + std::to_string(previousVersion) + " cannot grow further");
  s.version = previousVersion + 1;
  if (expiryDays && keyFiles.empty()) throw PublishError("--expires applies to a signed manifest; add --sign KEY");
  if (keyFiles.empty()) return s;
  const unsigned days = expiryDays.value_or(kDefaultExpiryDays);
  if (days < 1 || days > kMaxExpiryDays)
    throw PublishError("--expires takes 1 to " + std::to_string(kMaxExpiryDays) + " days, not " + std::to_string(days));
  // Widened to 64 bits before multiplying. The default of 30 days adds 2,592,000 seconds to now.
  s.expires = now + static_cast<int64_t>(days) * 86400;
  for (const fs::path& file : keyFiles) {
    std::string why;
    auto key = Ed25519PrivateKey::FromPem(Bytes(ReadKeyFile(file)), &why);
    if (!key) throw PublishError("cannot sign with " + PathToUtf8(file) + ": " + why);
    // Compares public keys rather than paths, so two copies of one key under different file names
    // are also refused.
    for (const Ed25519PrivateKey& other : s.keys)
      if (other.PublicKey() == key->PublicKey()) throw PublishError("the key " + PathToUtf8(file) + " is given twice");
    s.keys.push_back(std::move(*key));
  }
  return s;
}

// Call after PrepareSigning, because Signs() looks at the keys loaded there. The options are
// refused without a key, since RootStamp would leave them out of an unsigned manifest.
void BindSigning(ManifestSigning& s, const std::optional<std::string>& deploymentName,
                 const std::vector<fs::path>& nextKeyFiles) {
  if ((deploymentName || !nextKeyFiles.empty()) && !s.Signs())
    throw PublishError(std::string(deploymentName ? "--deployment-name" : "--next-key") +
                       " applies to a signed manifest; add --sign KEY");
  if (deploymentName && !IsDeploymentName(*deploymentName))
    throw PublishError("--deployment-name takes 1 to " + std::to_string(kMaxDeploymentNameBytes) +
                       " letters, digits, \".\", \"-\" or \"_\", not \"" + *deploymentName + "\"");
  s.deploymentName = deploymentName;
  // Checked before any key file is opened, so too long a list fails without reading one.
  if (nextKeyFiles.size() > kMaxManifestKeys)
    throw PublishError("more than " + std::to_string(kMaxManifestKeys) + " --next-key keys");
  for (const fs::path& file : nextKeyFiles) {
    std::string why;
    const auto key = Ed25519PublicKeyFromPem(Bytes(ReadKeyFile(file)), &why);
    if (!key) throw PublishError("--next-key " + PathToUtf8(file) + " is not an Ed25519 public key: " + why);
    if (std::find(s.nextKeys.begin(), s.nextKeys.end(), *key) != s.nextKeys.end())
      throw PublishError("the key " + PathToUtf8(file) + " is given twice");
    s.nextKeys.push_back(*key);
  }
}

ManifestStampOut RootStamp(const ManifestSigning& signing) {
  ManifestStampOut stamp;
  stamp.version = signing.version;
  // An unsigned stamp ends here with the version alone, so that the number goes on growing across
  // unsigned runs.
  if (!signing.Signs()) return stamp;
  stamp.expires = signing.expires;
  stamp.deployment = signing.deploymentName;
  stamp.nextKeys = signing.nextKeys;
  return stamp;
}

std::optional<std::array<uint8_t, 32>> EntrySha256(const std::array<uint8_t, 32>& sha256, const ManifestSigning& signing) {
  if (!signing.Signs()) return std::nullopt;
  return sha256;
}

// The manifest must be final when passed in: the signatures cover exactly these bytes, and one
// changed byte afterwards would make them fail.
void WriteManifestAndSignature(const fs::path& root, std::string_view manifest, const ManifestSigning& signing) {
  const fs::path manifestPath = root / files_xml::kFileName;
  const fs::path signaturePath = root / std::string(kSignatureFileName);
  if (!signing.Signs()) {
    WriteFileAtomically(manifestPath, manifest);
    std::error_code ec;
    // remove returns false without an error when there was no signature, which is the normal
    // unsigned case and prints nothing.
    if (fs::remove(signaturePath, ec))
      std::fprintf(stderr, "publish: removed %s: this manifest is not signed\n", PathToUtf8(signaturePath).c_str());
    else if (ec)
      ThrowErrno("remove", signaturePath, ec.value());
    return;
  }
  std::vector<SignatureLine> lines;
  // Every key signs the same bytes and adds its own line, tagged with its fingerprint. One failing
  // key throws before either file is staged.
  for (const Ed25519PrivateKey& key : signing.keys) {
    SignatureLine line;
    line.fingerprint = KeyFingerprint(key.PublicKey());
    if (!key.Sign(Bytes(manifest), line.signature)) throw PublishError("signing files.xml with key " + line.fingerprint + " failed");
    // A key whose signature does not verify would lock every player out.
    if (!Ed25519Verify(key.PublicKey(), Bytes(manifest), line.signature))
      throw PublishError("the signature by key " + line.fingerprint + " does not verify");
    lines.push_back(std::move(line));
  }
  // Both files are staged before the first Commit, so a failure while writing the signature leaves
  // the published pair as it was.
  StagedFile stagedManifest(manifestPath, manifest);
  StagedFile stagedSignature(signaturePath, FormatSignatureFile(lines));
  stagedManifest.Commit();
  stagedSignature.Commit();
}

// args holds just the two paths, without the command name. The result is 2 for wrong usage, 1 for
// a failure and 0 on success.
int RunKeygen(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::fputs("usage: publish keygen <private.pem> <public.pem>\n", stderr);
    return 2;
  }
  const fs::path privatePath = args[0], publicPath = args[1];
  try {
    std::error_code ec;
    for (const fs::path& p : {privatePath, publicPath})
      if (fs::exists(fs::symlink_status(p, ec))) throw PublishError("cannot overwrite " + PathToUtf8(p) + ": it exists");
    // Catches two spellings of one file, such as keys/a.pem and keys/../keys/a.pem.
    // weakly_canonical is used because neither file exists yet.
    if (fs::weakly_canonical(privatePath, ec) == fs::weakly_canonical(publicPath, ec))
      throw PublishError("the private and the public key need two different files");
    auto key = Ed25519PrivateKey::Generate();
    if (!key) throw PublishError("the crypto library could not generate a key");
    const std::string privatePem = key->ToPem();
    const std::string publicPem = Ed25519PublicKeyToPem(key->PublicKey());
    // Both texts are made and checked before the first file is created, so a failed conversion
    // leaves nothing on disk.
    if (privatePem.empty() || publicPem.empty()) throw PublishError("the crypto library could not write the key as PEM");
    CreateNew(privatePath, privatePem, fs::perms::owner_read | fs::perms::owner_write);
    try {
      CreateNew(publicPath, publicPem, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                           fs::perms::others_read);
    } catch (...) {
      // Without its public half the new private key is of no use and would block a second try, so
      // it goes too.
      int ignored = 0;
      RemoveFile(privatePath, ignored);
      throw;
    }
    std::printf("publish: wrote the private key %s (mode 600: keep it off the web server) and the public key %s\n"
                "key fingerprint: %s\n",
                PathToUtf8(privatePath).c_str(), PathToUtf8(publicPath).c_str(), KeyFingerprint(key->PublicKey()).c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "publish: %s\n", e.what());
    return 1;
  }
}
