#pragma once
// The download stage: creates the folders the work list needs, fetches every
// file above 9437184 bytes with a GET of its own and the rest in batches
// posted to the server page "download.php", which answers with the files'
// bzip2 streams back to back. DecodeSink writes what arrives.
#include <string>

#include "update/Transfer.h"

inline constexpr int64_t kSingleFileThreshold = 9437184;  // 9 MiB
inline constexpr int64_t kBatchLimit = 18874368;          // 18 MiB
// A batch also ends before it would name more than kBatchMaxNames files or
// hold more than kBatchMaxListBytes of names ("<path>.bz2" and the "*"
// between them): half of download.php's 100000 names, and a list whose
// bzip2 form, escaped, stays far below the page's 2 MiB field and 8 MiB
// body even when the names do not compress at all.
inline constexpr size_t kBatchMaxNames = 50000;
inline constexpr size_t kBatchMaxListBytes = 1 << 20;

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
