/*
 * Implements HttpClient with libcurl's easy interface, one fresh handle per request. Each request
 * first passes IsSecureURL. It then runs with peer and host verification on, redirects off and
 * only http and https allowed. Its time-out is the smaller of the client's own and what the
 * Context has left. The body goes into a Sink that stops the transfer at the caller's limit, and
 * the progress callback aborts once the Context is done; EncodeForm builds POST bodies, and
 * IsSecureURL and IsLoopbackHost decide which URLs may be fetched.
 */
#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "control/signin/http_client.h"
#include "control/signin/settings.h"

namespace orvane::signin {
namespace {

// curl_global_init must run once before any handle is used; call_once makes concurrent first
// requests wait for that single call.
void curlInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  std::string body;
  std::size_t limit = 0;
  bool cut = false;
};

// Keeps at most limit bytes. E.g. limit 10 with 8 held and a 5-byte chunk: room is 2, two bytes
// are kept, cut is set, and returning 0 makes curl end with CURLE_WRITE_ERROR, which run then
// treats as success.
std::size_t write(char* ptr, std::size_t size, std::size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  std::size_t len = size * n;
  // The min keeps the subtraction at 0 rather than wrapping once body has reached limit.
  std::size_t room = s->limit - std::min(s->limit, s->body.size());
  if (len > room) {
    s->body.append(ptr, room);
    s->cut = true;
    return 0;  // enough read: stop the transfer
  }
  s->body.append(ptr, len);
  return len;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK, which is how a done
  // Context stops a request in flight.
  return static_cast<const base::Context*>(user)->Done() ? 1 : 0;
}

std::string hostOf(CURLU* u) {
  char* host = nullptr;
  if (curl_url_get(u, CURLUPART_HOST, &host, 0) != CURLUE_OK) return {};
  std::string out = host;
  curl_free(host);
  // curl gives IPv6 hosts in brackets, e.g. "[::1]"; they are stripped so IsLoopbackHost sees
  // "::1".
  if (out.size() > 2 && out.front() == '[' && out.back() == ']') out = out.substr(1, out.size() - 2);
  return out;
}

// Only https anywhere, http to loopback.
base::Status checkURL(const std::string& url) {
  if (!IsSecureURL(url)) return base::Error("signin: " + url + " isn't HTTPS");
  return {};
}

class CurlClient : public HttpClient {
 public:
  explicit CurlClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  base::Result<HttpResponse> Get(const base::Context& ctx, const std::string& url,
                                 std::size_t limit) override {
    return run(ctx, url, nullptr, limit);
  }
  base::Result<HttpResponse> PostForm(const base::Context& ctx, const std::string& url,
                                      const Form& form, std::size_t limit) override {
    std::string body = EncodeForm(form);
    return run(ctx, url, &body, limit);
  }

 private:
  base::Result<HttpResponse> run(const base::Context& ctx, const std::string& url,
                                 const std::string* form, std::size_t limit) {
    ORVANE_CHECK(checkURL(url));
    // A Context that is already done fails before any handle is made.
    if (auto err = ctx.Err()) return *err;
    curlInit();
    CURL* c = curl_easy_init();
    if (c == nullptr) return base::Error("signin: no HTTP client");
    Sink sink;
    sink.limit = limit;
    auto timeout = timeout_;
    // A Context with no time left still gets 1 ms, since 0 in CURLOPT_TIMEOUT_MS means no time-out
    // at all. E.g. a 30 s client with 5 s left on the Context gives 5000 ms.
    if (auto left = ctx.Remaining()) timeout = std::min(timeout, std::max(*left, std::chrono::milliseconds(1)));
    curl_slist* headers = nullptr;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // NOSIGNAL keeps curl from using signals for time-outs, which a multithreaded program needs.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    // Progress reporting must be on for the xferinfo callback, and so the Context check, to run at
    // all.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &progress);
    // ctx is used only inside curl_easy_perform, which returns before run does, so the pointer
    // stays valid.
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ctx);
    headers = curl_slist_append(headers, "Accept: application/json");
    if (form != nullptr) {
      headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      // POSTFIELDS is given a pointer to form's text, which lives as body in PostForm until run
      // returns.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, form->c_str());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(form->size()));
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    CURLcode rc = curl_easy_perform(c);
    long status = 0;
    // The status is read before cleanup; it stays 0 when no response arrived.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
    // An abort from a done Context returns the Context's own error; if ctx isn't done, it falls
    // through as a curl error.
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
      if (auto err = ctx.Err()) return *err;
    }
    // A write error caused by the size cut is not a failure: the truncated body is returned with
    // the status.
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.cut)) {
      return base::Error("signin: " + url + ": " + curl_easy_strerror(rc));
    }
    return HttpResponse{static_cast<int>(status), std::move(sink.body)};
  }

  std::chrono::milliseconds timeout_;
};

}  // namespace

std::shared_ptr<HttpClient> NewHttpClient(std::chrono::milliseconds timeout) {
  return std::make_shared<CurlClient>(timeout);
}

std::string EncodeForm(const Form& form) {
  auto escape = [](std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : s) {
      // Unreserved characters stay, a space becomes '+', and any other byte becomes %XX in
      // uppercase hex; e.g. "a b&c" gives "a+b%26c".
      if (std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
        out.push_back(static_cast<char>(ch));
      } else if (ch == ' ') {
        out.push_back('+');
      } else {
        out.push_back('%');
        out.push_back(hex[ch >> 4]);
        out.push_back(hex[ch & 15]);
      }
    }
    return out;
  };
  std::string out;
  for (const auto& [k, v] : form) {
    // Pairs keep form's order and repeated keys are all written; an empty form gives an empty
    // body.
    if (!out.empty()) out.push_back('&');
    out += escape(k);
    out.push_back('=');
    out += escape(v);
  }
  return out;
}

bool IsSecureURL(std::string_view url) {
  std::string text(url);
  // An authority must follow the scheme: "https:///x" has no host, whatever a lenient parser
  // makes of it.
  auto sep = text.find("://");
  if (sep == std::string::npos || sep + 3 >= text.size() || text[sep + 3] == '/') return false;
  CURLU* u = curl_url();
  // Only absolute URLs: no default scheme is guessed.
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    curl_url_cleanup(u);
    return false;
  }
  char* scheme = nullptr;
  curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
  // curl may leave scheme null, which reads as empty and is refused below.
  std::string s = scheme ? scheme : "";
  curl_free(scheme);
  std::string host = hostOf(u);
  curl_url_cleanup(u);
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (host.empty()) return false;
  if (s == "https") return true;
  return s == "http" && IsLoopbackHost(host);
}

bool IsLoopbackHost(std::string_view host) {
  // The settings host name matches as text, without resolving it.
  if (host == settings::kPlainHTTPHost) return true;
  std::string h(host);
  unsigned char buf[16];
  if (inet_pton(AF_INET, h.c_str(), buf) == 1) return buf[0] == 127;
  if (inet_pton(AF_INET6, h.c_str(), buf) == 1) {
    static const unsigned char loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (std::memcmp(buf, loop, 16) == 0) return true;
    // ::ffff:127.x.x.x
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(buf, mapped, 12) == 0 && buf[12] == 127;
  }
  // No other host name counts as loopback: names are never resolved here.
  return false;
}

}  // namespace orvane::signin
