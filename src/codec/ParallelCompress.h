#pragma once
// One large file compressed on every core into one standard bzip2 stream
// (block size 9): the file is cut into pieces that each fill one block,
// the pieces are compressed in parallel, and their blocks are joined bit by
// bit under one header with the combined CRC recomputed, so `bzip2 -d` and
// the launcher (which needs exactly one stream per file) read it as usual.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "codec/Bz2Compress.h"
#include "platform/UniqueFd.h"

// The threads to compress source with: 0 (one stream, as usual) for a file
// of a few blocks or on one core.
unsigned ParallelCompressThreads(const std::filesystem::path& source);

// Reads `in` (source names it in errors) to its end; content receives
// every byte read in order (for the digests), on a thread of its own while
// the compression goes on, and has had all of it when this returns; out
// receives the compressed stream in order, on the calling thread. Returns
// the bytes read. Throws Bz2Error naming source, or what content threw.
uint64_t ParallelCompress(const UniqueFd& in, const std::filesystem::path& source, const ByteSink& content, const ByteSink& out,
                          unsigned threads);
