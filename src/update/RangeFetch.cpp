#include "update/RangeFetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "update/TlsTrust.h"

namespace {

using Clock = std::chrono::steady_clock;

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// A header line ends in CR LF; the longest we look at is far shorter.
constexpr size_t kMaxHeaderLine = 8192;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "bytes a-b/total" (or "/*"): the first and one past the last byte.
bool ParseContentRange(std::string_view value, uint64_t& start, uint64_t& end) {
  value = Trim(value);
  if (Lower(value.substr(0, 6)) != "bytes ") return false;
  value.remove_prefix(6);
  value = Trim(value);
  uint64_t a = 0, b = 0;
  auto r = std::from_chars(value.data(), value.data() + value.size(), a);
  if (r.ec != std::errc() || r.ptr == value.data() + value.size() || *r.ptr != '-') return false;
  const char* p = r.ptr + 1;
  r = std::from_chars(p, value.data() + value.size(), b);
  if (r.ec != std::errc() || r.ptr == p || b < a || b == UINT64_MAX) return false;
  start = a;
  end = b + 1;
  return true;
}

// Whether this libcurl speaks HTTP/2. A build without nghttp2 refuses
// CURLOPT_HTTP_VERSION 2TLS outright, which would fail every request before
// it is sent.
bool LibraryHasHttp2() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return info && (info->features & CURL_VERSION_HTTP2) != 0;
}

// Connection rules every request shares: the run's limits, TLS switches,
// HTTP/2 over TLS where the library has it and ALPN offers it, waiting for
// a connection that can multiplex rather than opening another.
bool SetupRangeTransfer(CURL* c, const FetchPolicy& p) {
  const bool http2 = LibraryHasHttp2();
  return curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, p.connectTimeout) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, p.lowSpeedLimit) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, p.lowSpeedTime) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L) == CURLE_OK &&
         (!http2 || curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS)) == CURLE_OK) &&
         curl_easy_setopt(c, CURLOPT_PIPEWAIT, 1L) == CURLE_OK &&
         // Content codings would change the byte positions ranges name.
         curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, nullptr) == CURLE_OK &&
         SetTlsOptions(c, p.noPeerCheck, p.noHostCheck, p.caBlob);
}

bool SetupMulti(CURLM* m, const FetchPolicy& p) {
  return curl_multi_setopt(m, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX)) == CURLM_OK &&
         curl_multi_setopt(m, CURLMOPT_MAX_HOST_CONNECTIONS, p.connectionsPerHost) == CURLM_OK &&
         curl_multi_setopt(m, CURLMOPT_MAXCONNECTS, p.connectionsPerHost * 2) == CURLM_OK;
}

class Fetcher;

// One request in flight: an object, the ranges asked for and the pieces
// they hold (in offset order), and the state of its reply.
struct Request {
  Fetcher* owner = nullptr;
  uint32_t object = 0;
  std::vector<size_t> pieces;
  std::string base;  // the address it went to
  std::string url;
  std::unique_ptr<CURL, EasyDeleter> easy;
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  std::string range;  // "a-b,c-d"; empty: the whole object

  // The reply.
  bool bodyStarted = false;
  long status = 0;
  std::string contentRange;
  std::string contentType;
  std::string headerLine;
  bool multipart = false;
  std::string boundary;
  uint64_t position = 0;  // object offset of the next body byte (single range / whole)
  size_t cursor = 0;      // first piece of `pieces` not complete and not passed
  bool allDone = false;   // every piece arrived: the rest of the reply is not needed
  std::string fault;      // why the reply was refused, when it was

  // multipart/byteranges
  enum class Part { Boundary, Headers, Body, End } part = Part::Boundary;
  std::string line;
  uint64_t partLeft = 0;
  uint64_t partStart = 0;
  bool partHasRange = false;
};

class Fetcher {
 public:
  Fetcher(const FetchPolicy& policy, std::span<const std::string> objects, std::span<const FetchPiece> pieces,
          PieceSink& sink)
      : policy_(policy), objects_(objects), pieces_(pieces), sink_(sink), state_(pieces.size()) {}

  FetchOutcome Run();

  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    auto& r = *static_cast<Request*>(self);
    return r.owner->Header(r, std::string_view(data, size * count)) ? size * count : 0;
  }
  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    auto& r = *static_cast<Request*>(self);
    if (r.owner->OverRate(r)) return CURL_WRITEFUNC_PAUSE;  // the same bytes come again once resumed
    return r.owner->Body(r, reinterpret_cast<const uint8_t*>(data), size * count) ? size * count : 0;
  }

 private:
  struct PieceState {
    int tries = 0;
    bool done = false;
    const Request* owner = nullptr;  // the request that is to bring it now
    uint32_t filled = 0;
    std::vector<uint8_t> buffer;
  };

  bool Header(Request& r, std::string_view line);
  bool Body(Request& r, const uint8_t* data, size_t n);
  bool StartBody(Request& r);
  bool Multipart(Request& r, const uint8_t* data, size_t n);
  void Feed(Request& r, uint64_t pos, const uint8_t* data, size_t n);
  void Deliver(Request& r, size_t piece);

  const std::string& PickBase(int tries) const;
  void Avoid(const std::string& base, const std::string& why);
  bool OverRate(Request& r);
  void ResumePaused();
  int64_t RateWaitMs() const;

  bool Launch(CURLM* multi);
  void Finish(CURLM* multi, CURL* easy, CURLcode result);
  void Retry(size_t piece, const std::string& url, const std::string& why, bool transient);

  const FetchPolicy& policy_;
  std::span<const std::string> objects_;
  std::span<const FetchPiece> pieces_;
  PieceSink& sink_;
  std::vector<PieceState> state_;
  // Pieces waiting, per object in offset order; retries wait for their time.
  std::map<uint32_t, std::set<std::pair<uint64_t, size_t>>> ready_;
  std::multimap<Clock::time_point, size_t> waiting_;
  std::map<CURL*, std::unique_ptr<Request>> running_;
  // Whether the server answers ranges: until the first reply tells, one
  // request at a time (a server that ignores Range would otherwise send
  // every object whole to each of many requests).
  enum class Ranges { Unknown, Answered, Ignored } ranges_ = Ranges::Unknown;
  size_t remaining_ = 0;
  std::optional<FetchOutcome> failed_;
  uint64_t requests_ = 0;
  // The bandwidth limit: bytes taken since the fetch began, and the
  // requests paused because taking more would pass it.
  Clock::time_point started_ = Clock::now();
  uint64_t taken_ = 0;
  std::set<Request*> paused_;
};

// The working addresses in turn, one request after another; a piece's
// retry moves on by its number of tries.
const std::string& Fetcher::PickBase(int tries) const {
  const auto& all = policy_.baseUrls;
  std::vector<const std::string*> working;
  for (const std::string& b : all)
    if (!policy_.avoided->contains(b)) working.push_back(&b);
  if (working.empty()) return all[static_cast<size_t>(tries) % all.size()];
  return *working[(policy_.firstAddress + requests_ + static_cast<uint64_t>(tries)) % working.size()];
}

// An address that failed is given up while another still works: a dead
// mirror or one serving garbage then costs one failure, not one per piece.
void Fetcher::Avoid(const std::string& base, const std::string& why) {
  if (policy_.avoided->contains(base)) return;
  const size_t working = static_cast<size_t>(std::count_if(policy_.baseUrls.begin(), policy_.baseUrls.end(),
      [&](const std::string& b) { return !policy_.avoided->contains(b); }));
  if (working <= 1) return;
  policy_.avoided->insert(base);
  sink_.AddressAvoided(base, why);
}

// A small allowance beyond the limit lets replies flow in whole buffers.
bool Fetcher::OverRate(Request& r) {
  if (policy_.maxBytesPerSecond <= 0) return false;
  if (RateWaitMs() == 0) return false;
  paused_.insert(&r);
  return true;
}

int64_t Fetcher::RateWaitMs() const {
  if (policy_.maxBytesPerSecond <= 0) return 0;
  const double limit = static_cast<double>(policy_.maxBytesPerSecond);
  const double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
  const double allowed = limit * elapsed + std::min(limit / 10, 65536.0);
  if (static_cast<double>(taken_) < allowed) return 0;
  return std::max<int64_t>(1, static_cast<int64_t>((static_cast<double>(taken_) - allowed) / limit * 1000));
}

void Fetcher::ResumePaused() {
  while (!paused_.empty() && RateWaitMs() == 0) {
    Request* r = *paused_.begin();
    paused_.erase(paused_.begin());
    // May hand over the held bytes at once (and pause the request again).
    curl_easy_pause(r->easy.get(), CURLPAUSE_CONT);
  }
}

bool Fetcher::Header(Request& r, std::string_view line) {
  if (r.headerLine.size() + line.size() > kMaxHeaderLine) {
    r.fault = "a reply header line is longer than " + std::to_string(kMaxHeaderLine) + " bytes";
    return false;
  }
  const std::string lower = Lower(Trim(line));
  if (lower.starts_with("http/")) {  // a new reply (after 100 Continue, say): forget the last one's headers
    r.contentRange.clear();
    r.contentType.clear();
  } else if (lower.starts_with("content-range:")) {
    r.contentRange = std::string(Trim(std::string_view(lower).substr(14)));
  } else if (lower.starts_with("content-type:")) {
    r.contentType = std::string(Trim(Trim(line).substr(13)));
  }
  return true;
}

bool Fetcher::StartBody(Request& r) {
  r.bodyStarted = true;
  if (curl_easy_getinfo(r.easy.get(), CURLINFO_RESPONSE_CODE, &r.status) != CURLE_OK) r.status = 0;
  if (r.status == 200) {
    // The whole object: the pieces are cut out of it as it passes.
    if (!r.range.empty()) ranges_ = Ranges::Ignored;
    r.position = 0;
    return true;
  }
  if (r.status != 206) return false;  // Finish reports the status
  ranges_ = Ranges::Answered;
  const std::string type = Lower(r.contentType);
  if (type.starts_with("multipart/byteranges")) {
    const size_t b = type.find("boundary=");
    if (b == std::string::npos) {
      r.fault = "a multipart answer without a boundary";
      return false;
    }
    std::string boundary = r.contentType.substr(b + 9);
    if (const size_t semi = boundary.find(';'); semi != std::string::npos) boundary.resize(semi);
    if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
      boundary = boundary.substr(1, boundary.size() - 2);
    if (boundary.empty() || boundary.size() > 200) {
      r.fault = "a multipart answer with an unusable boundary";
      return false;
    }
    r.multipart = true;
    r.boundary = "--" + boundary;
    return true;
  }
  uint64_t start = 0, end = 0;
  if (!ParseContentRange(r.contentRange, start, end)) {
    r.fault = "a partial answer without a usable Content-Range";
    return false;
  }
  r.position = start;
  return true;
}

bool Fetcher::Body(Request& r, const uint8_t* data, size_t n) {
  if (!r.bodyStarted && !StartBody(r)) return false;
  if (n == 0) return true;
  taken_ += n;
  sink_.Received(n);
  if (r.multipart) {
    if (!Multipart(r, data, n)) return false;
  } else {
    Feed(r, r.position, data, n);
    r.position += n;
  }
  // Every piece is here: stop the reply (a whole object need not come in full).
  return !r.allDone;
}

// Splits a multipart/byteranges body into its parts; each part's own
// Content-Range places its bytes.
bool Fetcher::Multipart(Request& r, const uint8_t* data, size_t n) {
  size_t i = 0;
  while (i < n) {
    if (r.part == Request::Part::Body) {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(r.partLeft, n - i));
      Feed(r, r.partStart, data + i, take);
      r.partStart += take;
      r.partLeft -= take;
      i += take;
      if (r.partLeft == 0) r.part = Request::Part::Boundary;
      continue;
    }
    if (r.part == Request::Part::End) return true;  // the epilogue is ignored
    const uint8_t c = data[i++];
    if (c != '\n') {
      if (r.line.size() >= kMaxHeaderLine) {
        r.fault = "a multipart answer with a line longer than " + std::to_string(kMaxHeaderLine) + " bytes";
        return false;
      }
      r.line.push_back(static_cast<char>(c));
      continue;
    }
    const std::string_view line = Trim(r.line);
    if (r.part == Request::Part::Boundary) {
      if (line == r.boundary + "--") {
        r.part = Request::Part::End;
      } else if (line == r.boundary) {
        r.part = Request::Part::Headers;
        r.partHasRange = false;
      }
    } else if (line.empty()) {
      if (!r.partHasRange) {
        r.fault = "a multipart answer with a part that has no Content-Range";
        return false;
      }
      r.part = r.partLeft > 0 ? Request::Part::Body : Request::Part::Boundary;
    } else if (Lower(line.substr(0, 14)) == "content-range:") {
      uint64_t start = 0, end = 0;
      if (!ParseContentRange(line.substr(14), start, end)) {
        r.fault = "a multipart answer with an unusable Content-Range";
        return false;
      }
      r.partStart = start;
      r.partLeft = end - start;
      r.partHasRange = true;
    }
    r.line.clear();
  }
  return true;
}

// Bytes of the object at pos: each piece of the request takes its part. A
// piece the reply passed without giving all of it stays incomplete (it is
// asked for again once this reply ends).
void Fetcher::Feed(Request& r, uint64_t pos, const uint8_t* data, size_t n) {
  const uint64_t end = pos + n;
  // Parts of a multipart answer may come in any order: look from the start
  // then, from the cursor otherwise.
  for (size_t k = r.multipart ? 0 : r.cursor; k < r.pieces.size(); ++k) {
    const size_t id = r.pieces[k];
    const FetchPiece& p = pieces_[id];
    PieceState& s = state_[id];
    if (s.done || s.owner != &r) continue;
    const uint64_t need = p.offset + s.filled;
    if (need >= end) break;
    if (need < pos) continue;  // this data starts past the piece's next byte
    if (s.buffer.empty()) s.buffer.resize(p.length);
    const uint64_t upto = std::min<uint64_t>(p.offset + p.length, end);
    std::copy(data + (need - pos), data + (upto - pos), s.buffer.begin() + s.filled);
    s.filled = static_cast<uint32_t>(upto - p.offset);
    if (s.filled < p.length) break;
    Deliver(r, id);
  }
  auto settled = [&](size_t id) { return state_[id].done || state_[id].owner != &r; };
  while (r.cursor < r.pieces.size() && settled(r.pieces[r.cursor])) ++r.cursor;
  if (!r.multipart)
    while (r.cursor < r.pieces.size() && pieces_[r.pieces[r.cursor]].offset + pieces_[r.pieces[r.cursor]].length <= end)
      ++r.cursor;  // passed, incomplete
  r.allDone = std::all_of(r.pieces.begin(), r.pieces.end(), settled);
}

void Fetcher::Deliver(Request& r, size_t id) {
  PieceState& s = state_[id];
  std::vector<uint8_t> bytes = std::move(s.buffer);
  s.buffer = {};
  s.filled = 0;
  std::string why;
  if (sink_.Accept(id, bytes, why)) {
    s.done = true;
    s.owner = nullptr;
    --remaining_;
    return;
  }
  // Fetched again (from the next address, after a pause); the rest of this
  // reply still serves the other pieces.
  Avoid(r.base, "it sent a wrong piece of " + r.url + ": " + why);
  Retry(id, r.url, "the server sent a wrong piece: " + why, true);
}

void Fetcher::Retry(size_t id, const std::string& url, const std::string& why, bool transient) {
  PieceState& s = state_[id];
  s.done = false;
  s.owner = nullptr;
  s.filled = 0;
  s.buffer = {};
  ++s.tries;
  if (!transient || s.tries >= policy_.attempts) {
    if (!failed_) failed_ = FetchOutcome{FetchOutcome::Kind::Failed, id, url, why, 0};
    return;
  }
  const auto delay = policy_.backoff * (1 << std::min(s.tries - 1, 10));
  waiting_.emplace(Clock::now() + delay, id);
}

// Starts the next request: the first waiting object's pieces from the lowest
// offset, neighbours coalesced into ranges while the request stays within
// its byte and range budget.
bool Fetcher::Launch(CURLM* multi) {
  while (!ready_.empty() && ready_.begin()->second.empty()) ready_.erase(ready_.begin());
  if (ready_.empty() || (ranges_ == Ranges::Unknown && !running_.empty())) return false;
  auto& [object, queue] = *ready_.begin();
  auto request = std::make_unique<Request>();
  request->owner = this;
  request->object = object;
  const bool whole = ranges_ == Ranges::Ignored;
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  uint64_t spanned = 0;
  int tries = 0;
  while (!queue.empty()) {
    const auto [offset, id] = *queue.begin();
    const uint64_t end = offset + pieces_[id].length;
    if (!whole && !spans.empty()) {
      const bool joins = offset <= spans.back().second + policy_.coalesceGap;
      const uint64_t growth = joins ? end - spans.back().second : end - offset;
      if (spanned + growth > policy_.maxRequestBytes) break;
      if (!joins && spans.size() >= policy_.maxRangesPerRequest) break;
    }
    if (!spans.empty() && offset <= spans.back().second + policy_.coalesceGap) {
      spanned += end - spans.back().second;
      spans.back().second = end;
    } else {
      spans.emplace_back(offset, end);
      spanned += end - offset;
    }
    request->pieces.push_back(id);
    state_[id].owner = request.get();
    tries = std::max(tries, state_[id].tries);
    queue.erase(queue.begin());
  }
  request->base = PickBase(tries);
  request->url = request->base + objects_[object];
  // A server that answered one range request with the whole object is not
  // asked for ranges of it again: the pieces are cut from one whole reply.
  if (!whole)
    for (const auto& [a, b] : spans)
      request->range += (request->range.empty() ? "" : ",") + std::to_string(a) + "-" + std::to_string(b - 1);
  request->easy.reset(curl_easy_init());
  CURL* c = request->easy.get();
  const bool ok = c && SetupRangeTransfer(c, policy_) &&
                  curl_easy_setopt(c, CURLOPT_URL, request->url.c_str()) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Fetcher::OnHeader) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_HEADERDATA, static_cast<void*>(request.get())) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Fetcher::OnBody) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_WRITEDATA, static_cast<void*>(request.get())) == CURLE_OK &&
                  (request->range.empty() || curl_easy_setopt(c, CURLOPT_RANGE, request->range.c_str()) == CURLE_OK) &&
                  curl_multi_add_handle(multi, c) == CURLM_OK;
  if (!ok) {
    if (!failed_)
      failed_ = FetchOutcome{FetchOutcome::Kind::Failed, request->pieces.front(), request->url,
                             "the transfer library could not set up a request", 0};
    return false;
  }
  ++requests_;
  running_.emplace(c, std::move(request));
  return true;
}

void Fetcher::Finish(CURLM* multi, CURL* easy, CURLcode result) {
  curl_multi_remove_handle(multi, easy);
  auto node = running_.extract(easy);
  Request& r = *node.mapped();
  paused_.erase(&r);
  if (!r.bodyStarted && result == CURLE_OK) StartBody(r);  // a reply without a body
  std::string why;
  bool transient = true;
  if (r.status != 0 && r.status != 200 && r.status != 206) {
    why = "the server answered with HTTP status " + std::to_string(r.status);
    transient = r.status >= 500 || r.status == 408 || r.status == 429;
    // A missing object may be there on another address.
    if (policy_.baseUrls.size() > 1) transient = true;
  } else if (!r.fault.empty()) {
    why = "the server sent " + r.fault;
  } else if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && r.allDone)) {
    why = curl_easy_strerror(result);
  } else {
    why = "the server's answer ended before every requested byte came";
  }
  const bool lost = std::any_of(r.pieces.begin(), r.pieces.end(),
                                [&](size_t id) { return !state_[id].done && state_[id].owner == &r; });
  if (lost) Avoid(r.base, "it failed on " + r.url + ": " + why);
  for (size_t id : r.pieces)
    if (!state_[id].done && state_[id].owner == &r) Retry(id, r.url, why, transient);
}

FetchOutcome Fetcher::Run() {
  for (size_t i = 0; i < pieces_.size(); ++i) {
    ready_[pieces_[i].object].emplace(pieces_[i].offset, i);
  }
  remaining_ = pieces_.size();
  if (policy_.baseUrls.empty())
    return FetchOutcome{FetchOutcome::Kind::Failed, 0, "", "no server address is configured", 0};
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi || !SetupMulti(multi.get(), policy_))
    return FetchOutcome{FetchOutcome::Kind::Failed, 0, policy_.baseUrls.front(),
                        "the transfer library could not set up its transfers", 0};
  // Ends the requests still running before the multi handle goes.
  struct Cleanup {
    Fetcher& f;
    CURLM* m;
    ~Cleanup() {
      for (auto& [easy, r] : f.running_) curl_multi_remove_handle(m, easy);
      f.running_.clear();
    }
  } cleanup{*this, multi.get()};
  while (remaining_ > 0 && !failed_) {
    if (sink_.StopRequested()) return FetchOutcome{FetchOutcome::Kind::Stopped, 0, "", "", requests_};
    const auto now = Clock::now();
    while (!waiting_.empty() && waiting_.begin()->first <= now) {
      const size_t id = waiting_.begin()->second;
      waiting_.erase(waiting_.begin());
      ready_[pieces_[id].object].emplace(pieces_[id].offset, id);
    }
    while (running_.size() < policy_.maxRequests && !failed_ && Launch(multi.get())) {
    }
    if (failed_) break;
    int still = 0;
    if (curl_multi_perform(multi.get(), &still) != CURLM_OK)
      return FetchOutcome{FetchOutcome::Kind::Failed, 0, policy_.baseUrls.front(),
                          "the transfer library failed while transferring", requests_};
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
      if (msg->msg == CURLMSG_DONE) Finish(multi.get(), msg->easy_handle, msg->data.result);
    if (remaining_ == 0 || failed_) break;
    ResumePaused();
    int waitMs = 100;
    if (!paused_.empty()) waitMs = static_cast<int>(std::clamp<int64_t>(RateWaitMs(), 1, 100));
    if (!waiting_.empty() && running_.empty()) {
      const auto until = std::chrono::duration_cast<std::chrono::milliseconds>(waiting_.begin()->first - Clock::now());
      waitMs = static_cast<int>(std::clamp<int64_t>(until.count(), 0, 100));
    }
    if (!running_.empty() || waitMs > 0) curl_multi_poll(multi.get(), nullptr, 0, waitMs, nullptr);
  }
  if (failed_) {
    failed_->requests = requests_;
    return *failed_;
  }
  return FetchOutcome{FetchOutcome::Kind::Done, 0, "", "", requests_};
}

}  // namespace

FetchOutcome FetchPieces(const FetchPolicy& policy, std::span<const std::string> objects,
                         std::span<const FetchPiece> pieces, PieceSink& sink) {
  Fetcher fetcher(policy, objects, pieces, sink);
  return fetcher.Run();
}
