#pragma once
// The write callback of every file transfer: bzip2 stream(s) in, files out.
// Each stream is one file of the work list; the data is decompressed into a
// 64 KiB buffer, hashed (MD5) and written while it arrives, and at each
// stream end the digest is checked and the next file of the list opened.
//
// Before a transfer the caller sets worker.workList, worker.current (the first
// entry to write), worker.expectedTotal, worker.transferStart and, when the
// transfer starts a new download stage, worker.received = 0: DecodeSink then
// opens the first file itself. The list ends with the end marker.
#include <cstddef>
#include <cstdint>
#include <string>

#include "update/Transfer.h"

size_t DecodeSink(char* data, size_t size, size_t count, void* worker);

// The transfer that fed DecodeSink ended: decodes and hands over what is
// still in flight (PerformTransfer calls it). False when that failed the
// transfer (the failure was reported as DecodeSink reports it).
bool FinishDecode(TransferWorker& worker);

// Opens worker.stage for the entry's new content (the running launcher's
// own name as ".new"), with the entry's size bound; false with err.
bool StageEntry(TransferWorker& worker, const File& entry, int& err);
// The staged file is complete and worker.digestMatched says whether it
// verified: a verified one joins the completed files (committed with its
// group), a wrong one is dropped, recorded and reported ("Hashes
// mismatch!"). False when a group commit failed (reported).
bool SettleStage(TransferWorker& worker, const File& done);

// "<n> MB of <m> MB (<p>%)" with the GB forms above 1000000000 bytes.
std::u16string CountText(uint64_t received, int64_t expectedTotal);

// One-shot bzip2 compression; an error is an assertion failure in unit
// DownloaderThread.
std::string Bz2Compress(const void* source, size_t length, int blockSize, int verbosity, int workFactor);

// Runs curl_easy_perform and rethrows what a callback caught (callbacks must
// not unwind through the C library).
CURLcode PerformTransfer(CURL* handle, TransferWorker& worker);
