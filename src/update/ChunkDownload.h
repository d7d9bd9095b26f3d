#pragma once
// The download stage through the chunk store, used when the update list
// names an index: the index is fetched and checked against the list, each
// file to update is built from what is already here (kept chunks, the old
// file, other current files) plus the chunks fetched by ranges from the
// store's packs, and verified (size, MD5, SHA-256) before its staged commit,
// as every staged install is.
#include <cstdint>
#include <string>

#include "chunk/Index.h"
#include "manifest/ChunkIndexRef.h"
#include "update/RangeFetch.h"
#include "update/Transfer.h"

enum class ChunkRun {
  Done,       // every file written (or reported as not verified)
  Failed,     // reported; the files not yet committed keep their old content
  NotUsable,  // nothing was touched: serve the list the way it always was
};

// The stage for the work list (up to its end marker); the caller has made
// the folders and checked the free space. installed: the index of the list
// installed last (TakeInstalledIndex), or null.
ChunkRun ChunkedDownload(TransferWorker& worker, WorkList& list, const IndexRef& ref, const Index* installed);

// Says on a console run why the list is served without its chunk store
// (the run goes on the way it always did; a window shows players nothing).
void SayStoreNotUsed(TransferWorker& worker, const std::string& why);

// How the chunk path talks to the update server (addresses, connections,
// retries, the deployment's limits, TLS switches and trusted certificates).
FetchPolicy FetchPolicyFor(TransferWorker& worker);

// "120 MB of 130 MB (92%), 3.9 GB already here": bytes fetched of the bytes
// to fetch, then what the update did not need to fetch (left out at 0).
std::u16string ChunkCountText(uint64_t fetched, uint64_t toFetch, uint64_t reused);
