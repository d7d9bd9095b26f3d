#pragma once
// The download stage: creates the folders the work list needs, fetches every
// file above 9437184 bytes with a GET of its own and the rest in batches
// posted to the server page "download.php", which answers with the files'
// bzip2 streams back to back. DecodeSink writes what arrives.
#include <string>

#include "update/Transfer.h"

inline constexpr int64_t kSingleFileThreshold = 9437184;  // 9 MiB
inline constexpr int64_t kBatchLimit = 18874368;          // 18 MiB

// True when every listed file was written (or none was needed) and the final
// status is on show; false after the failure has been reported.
bool DownloadFiles(TransferWorker& worker, WorkList& list);

// Creates every folder the list's paths lie in, outer folders first. False
// after a message box naming the folder that could not be created.
bool CreateDirectories(TransferWorker& worker, const WorkList& list);

// The address of a single fetch: baseUrl + the escaped path with "/"
// between its parts + ".bz2".
std::string SingleFetchUrl(CURL* handle, const std::u16string& baseUrl, const std::u16string& path, IWindowThread* ui);

// The batch post body for the names: "files=" + escaped bzip2 of
// "<path>.bz2*<path>.bz2...", paths in UTF-8 with their "\" separators.
std::string BatchPostBody(CURL* handle, const std::string& nameList);
