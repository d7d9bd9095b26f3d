// What GameFolder.h asks of every system alike: the staging names and moving
// a stage from one owner to the next. The calls on the system's files stay
// in GameFolder.cpp and GameFolderWin.cpp.
#include "platform/GameFolder.h"

#include <utility>

namespace {

#ifdef _WIN32
// ':' would name an alternate data stream on NTFS, so the Windows stage
// prefix differs from the POSIX one; both are names no manifest path has.
constexpr std::string_view kStagePrefix = ".~stage-";
#else
constexpr std::string_view kStagePrefix = ".~stage:";
#endif

}  // namespace

bool IsStagingName(std::string_view name) { return name.starts_with(kStagePrefix) && name.size() > kStagePrefix.size(); }

std::string StagingName(std::string_view suffix) { return std::string(kStagePrefix) + std::string(suffix); }

StagedFile::StagedFile(StagedFile&& o) noexcept
    : dir_(std::move(o.dir_)),
      fd_(std::move(o.fd_)),
      leaf_(std::move(o.leaf_)),
      stageName_(std::move(o.stageName_)),
      target_(std::move(o.target_)),
      written_(o.written_),
      direct_(o.direct_),
      syncEach_(o.syncEach_),
      replaces_(o.replaces_) {
  o.stageName_.clear();
}

StagedFile& StagedFile::operator=(StagedFile&& o) noexcept {
  if (this != &o) {
    Discard();
    dir_ = std::move(o.dir_);
    fd_ = std::move(o.fd_);
    leaf_ = std::move(o.leaf_);
    stageName_ = std::move(o.stageName_);
    target_ = std::move(o.target_);
    written_ = o.written_;
    direct_ = o.direct_;
    syncEach_ = o.syncEach_;
    replaces_ = o.replaces_;
    o.stageName_.clear();
  }
  return *this;
}
