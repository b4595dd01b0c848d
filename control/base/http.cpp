/*
 * Sends one HTTP request per Client::Do call through a libcurl easy handle. The URL is first
 * parsed by curl itself to check the scheme and host, a Sensitive request over plain http is
 * refused unless the host is loopback, and the timeout is cut to the context's remaining time.
 * Handles come from a per-client pool guarded by a mutex and go back to it only after a clean
 * transfer. Three callbacks share one Transfer record: body bytes are appended up to the limit,
 * header lines become lower-cased pairs, and progress aborts when the context is done; curl's
 * result code is then mapped onto the package's error sentinels.
 */
#include "control/base/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <mutex>

#include <fmt/format.h>

namespace orvane::base::http {
namespace {

// curl_global_init runs at most once per process, from the first Client constructor and before
// that client makes any easy handle; call_once makes concurrent first constructors wait for that
// one call.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Goes through unsigned char so that bytes above 0x7F never reach tolower as negative values; only
// ASCII letters change.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// One record per Do call, living on Do's stack and handed to all three callbacks as their user
// pointer. max is the request's MaxBody; tooLarge tells Do that the abort came from the size limit
// and not from the context.
struct Transfer {
  const Context* ctx = nullptr;
  std::size_t max = 0;
  bool tooLarge = false;
  Response* resp = nullptr;
};

// A return value other than len makes curl stop the transfer with a write error. The check comes
// before the append, so Body never grows past max: with max 10 and 8 bytes held, a 3-byte chunk
// gives 11 > 10, nothing is appended and tooLarge is set.
std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  if (t->resp->Body.size() + len > t->max) {
    t->tooLarge = true;
    return 0;  // aborts the transfer
  }
  t->resp->Body.append(data, len);
  return len;
}

// Called for each header line, the status line and the blank line that ends the block. A status
// line empties the list so that only the final response's headers stay; lines without a colon,
// such as the blank one, are skipped. "Content-Type:  text/plain\r\n" becomes ("content-type",
// "text/plain").
std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    t->resp->Header.clear();  // a new response (after 100 Continue)
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  auto name = lower(line.substr(0, colon));
  auto value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  t->resp->Header.emplace_back(std::move(name), std::string(value));
  return len;
}

// A non-zero return makes curl abort with CURLE_ABORTED_BY_CALLBACK, which Do turns into the
// context's own error; curl calls this only because NOPROGRESS is set to 0.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->ctx->Done() ? 1 : 0;
}

// Codes read as the server not being reachable: proxy or host lookup, connecting, time-out, TLS
// handshake and verification, and a connection that broke off mid-exchange.
bool unreachableCode(CURLcode c) {
  switch (c) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_QUIC_CONNECT_ERROR:
      return true;
    default:
      return false;
  }
}

// Scheme and host of a URL, through curl's own parser so that what is checked is what is used.
struct Parsed {
  std::string scheme;
  std::string host;
};

Result<Parsed> parseURL(const std::string& url) {
  CURLU* h = curl_url();
  if (h == nullptr) return Detail(ErrBadURL, "out of memory");
  Parsed out;
  CURLUcode rc = curl_url_set(h, CURLUPART_URL, url.c_str(), 0);
  char* part = nullptr;
  if (rc == CURLUE_OK && curl_url_get(h, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
    out.scheme = lower(part);
    curl_free(part);
    part = nullptr;
    if (curl_url_get(h, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
      out.host = lower(part);
      curl_free(part);
    }
  }
  curl_url_cleanup(h);
  if (rc != CURLUE_OK || (out.scheme != "http" && out.scheme != "https") || out.host.empty())
    return Detail(ErrBadURL, url);
  return out;
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  std::string h = lower(host);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h == "localhost" || h == "localhost.") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// The stored names are already lower case from onHeader, so only the wanted name is lowered. The
// first match wins; later values of a repeated header aren't returned here.
std::string Response::Get(std::string_view name) const {
  auto want = lower(name);
  for (const auto& [k, v] : Header)
    if (k == want) return v;
  return {};
}

// Idle handles of one client; take and give are the only code that touches idle, and both do so
// under mu. A handle that has been taken belongs to the Do call using it until it is given back or
// cleaned up.
struct Client::Pool {
  std::mutex mu;
  std::vector<CURL*> idle;
  ~Pool() {
    for (CURL* c : idle) curl_easy_cleanup(c);
  }
  CURL* take() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        CURL* c = idle.back();
        idle.pop_back();
        // The reset also clears every option of the previous request, so no headers, body or
        // method carry over into the next one.
        curl_easy_reset(c);  // keeps the connection cache
        return c;
      }
    }
    // Made outside the lock; it may return null, which Do checks.
    return curl_easy_init();
  }
  void give(CURL* c) {
    std::lock_guard lock(mu);
    // At most eight handles are kept idle; any further returned handle is freed at once.
    if (idle.size() < 8) {
      idle.push_back(c);
      return;
    }
    curl_easy_cleanup(c);
  }
};

Client::Client() : Client(Options{}) {}
Client::Client(Options opts) : opts_(std::move(opts)), pool_(std::make_unique<Pool>()) {
  globalInit();
}
Client::~Client() = default;

Result<Response> Client::Do(const Context& ctx, const Request& req) {
  ORVANE_TRY(auto parsed, parseURL(req.URL));
  // Checked before any connection is opened, so the request never leaves over plain http to a host
  // that isn't loopback.
  if (req.Sensitive && parsed.scheme == "http" && !IsLoopbackHost(parsed.host))
    return Detail(ErrInsecure, fmt::format("{} is not this computer: use https", parsed.host));
  if (auto e = ctx.Err()) return *e;

  // With a 120 s Timeout and a context deadline 5 s away, curl gets 5 s. A deadline already past
  // would give zero or less, which is raised to 1 ms because a CURLOPT_TIMEOUT_MS of 0 means no
  // time limit to curl.
  auto timeout = req.Timeout;
  if (auto left = ctx.Remaining(); left && *left < timeout) timeout = *left;
  if (timeout <= std::chrono::milliseconds::zero()) timeout = std::chrono::milliseconds(1);

  CURL* c = pool_->take();
  if (c == nullptr) return Error("http: curl_easy_init failed");
  Response resp;
  // t, errbuf and headers are handed to curl by pointer and stay valid until curl_easy_perform
  // returns.
  Transfer t{&ctx, req.MaxBody, false, &resp};
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  for (const auto& [k, v] : req.Header) headers = curl_slist_append(headers, (k + ": " + v).c_str());
  // No "Expect: 100-continue" round trip for bodies.
  headers = curl_slist_append(headers, "Expect:");

  // Redirects aren't followed and only http and https are allowed, so the request and its headers
  // go nowhere but this URL; NOSIGNAL keeps curl's time-outs from relying on signals in a threaded
  // program.
  curl_easy_setopt(c, CURLOPT_URL, req.URL.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!opts_.CAFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, opts_.CAFile.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // Without this 0, curl never calls the transfer-info callback and the context couldn't stop a
  // transfer.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  // GET and HEAD send no body; every other method sends Body, with CUSTOMREQUEST swapping the verb
  // for one such as PUT. POSTFIELDS keeps a pointer into req.Body rather than a copy, and req
  // outlives the transfer.
  if (req.Method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (req.Method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    if (req.Method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.Method.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.Body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Body.size()));
  }

  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  // A handle whose transfer broke off may hold a connection in an unknown state.
  if (rc == CURLE_OK) {
    pool_->give(c);
  } else {
    curl_easy_cleanup(c);
  }

  std::string what = errbuf[0] != 0 ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  auto where = fmt::format("{} {}", req.Method, req.URL);
  if (rc == CURLE_OK) {
    resp.Status = status;
    return resp;
  }
  // The size-limit abort comes back from curl as a write error, so tooLarge is checked first to
  // report ErrTooLarge and not the generic error.
  if (t.tooLarge) return Detail(ErrTooLarge, fmt::format("{}: over {} bytes", where, req.MaxBody));
  if (rc == CURLE_ABORTED_BY_CALLBACK) {
    if (auto e = ctx.Err()) return *e;
  }
  // When the context also reports an error, the curl time-out carries that error; otherwise the
  // time-out falls through to ErrUnreachable.
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    if (auto e = ctx.Err()) return WrapAs(fmt::format("{}: {}", where, e->Message()), *e);
  }
  if (unreachableCode(rc)) return Detail(ErrUnreachable, fmt::format("{}: {}", where, what));
  return Error(fmt::format("http: {}: {}", where, what));
}

// The client, with its pool and the connections it holds, is destroyed on return, so nothing is
// reused between calls.
Result<Response> Do(const Context& ctx, const Request& req) {
  Client c;
  return c.Do(ctx, req);
}

}  // namespace orvane::base::http
