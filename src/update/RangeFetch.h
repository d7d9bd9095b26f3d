#pragma once
// Fetches byte ranges ("pieces") of static objects on the update server
// with many requests in flight: one curl multi handle, a few kept-alive
// connections per host, HTTP/2 streams on one connection where the server
// offers h2 (ALPN), neighbouring pieces of an object coalesced into one
// range and several ranges asked for in one request (multipart/byteranges
// answers are split again). A server that ignores Range and answers 200 with
// the whole object is served from that stream: the pieces are cut out of it
// and the rest of the object is not waited for.
//
// Every piece is handed to the sink once it is complete; the sink checks it
// (a wrong piece is fetched again). A request that fails in transit (reset,
// timeout, cut reply, 5xx, 408, 429) or a wrong piece is retried with
// back-off, a few times, before the fetch fails naming the address.
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

// How the launcher talks to a server: every connection and retry rule of the
// chunk path lives here, so that one place changes them.
struct FetchPolicy {
  // Where the objects lie (the main address, then the mirrors): each address
  // ends with "/"; an object's address is base + its relative name. Requests
  // are spread over the addresses in turn, retries go to the next one.
  std::vector<std::string> baseUrls;
  // Addresses given up for the rest of the run: one that refused a request,
  // stalled or sent a wrong piece, while another still works. Copies of a
  // policy share the set, so every fetch of a run skips them.
  std::shared_ptr<std::set<std::string>> avoided = std::make_shared<std::set<std::string>>();
  // Where the turn over the addresses begins. A launcher starts it at a
  // random address, so a crowd's first requests (often its only ones, when a
  // few large ranges cover an update) spread over the mirrors too.
  size_t firstAddress = 0;
  // The most all requests together take from the network per second; 0: no limit.
  int64_t maxBytesPerSecond = 0;
  long connectionsPerHost = 4;          // HTTP/1.1: one request each; h2: one connection
  size_t maxRequests = 16;              // transfers in flight
  uint64_t maxRequestBytes = 8u << 20;  // bytes one request may span
  uint64_t coalesceGap = 128u << 10;    // a gap this small is fetched rather than split
  size_t maxRangesPerRequest = 8;       // ranges of one request (multipart answer)
  int attempts = 4;                     // tries of one piece before the fetch fails
  std::chrono::milliseconds backoff{200};  // before the second try; doubles each time
  // The limits of every transfer of the run (deployment.json may change them).
  long connectTimeout = 30;
  long lowSpeedLimit = 100;
  long lowSpeedTime = 60;
  bool noPeerCheck = false;
  bool noHostCheck = false;
  std::string caBlob;  // TrustedCaBlob of the run; empty: the library's defaults
};

struct FetchPiece {
  uint32_t object = 0;  // index into the objects' names
  uint64_t offset = 0;
  uint32_t length = 0;  // > 0
};

class PieceSink {
 public:
  virtual ~PieceSink() = default;
  // A complete piece. False when its content is wrong (why says how): it is
  // fetched again, within the attempts.
  virtual bool Accept(size_t piece, std::span<const uint8_t> bytes, std::string& why) = 0;
  // Bytes of a reply body arrived (progress; gaps of coalesced ranges too).
  virtual void Received(uint64_t bytes) = 0;
  // Asked between steps: true ends the fetch (the player closed the window).
  virtual bool StopRequested() { return false; }
  // An address was given up for the rest of the run (once per address).
  virtual void AddressAvoided(const std::string& base, const std::string& why) {
    static_cast<void>(base);
    static_cast<void>(why);
  }
};

struct FetchOutcome {
  enum class Kind { Done, Stopped, Failed } kind = Kind::Done;
  size_t piece = 0;    // Failed: the piece that could not be had
  std::string url;     // Failed: the address it was asked from last
  std::string reason;  // Failed: why, in words
  uint64_t requests = 0;  // requests sent, retries included
};

// Fetches every piece (no two pieces of one object may overlap). Objects
// are names relative to a base address ("store/packs/<hex>.pack").
FetchOutcome FetchPieces(const FetchPolicy& policy, std::span<const std::string> objects,
                         std::span<const FetchPiece> pieces, PieceSink& sink);
