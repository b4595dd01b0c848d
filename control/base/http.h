// A small HTTP client over libcurl, shared by everything that talks to a server: the admin
// API, SSO and discovery. TLS certificates are always verified; a failure to reach the server
// (refused connection, name lookup, time-out, TLS) is ErrUnreachable, testable with Is().
//
// Links against libcurl: a target that uses this file adds PkgConfig::CURL to its DEPS.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "control/base/context.h"
#include "control/base/result.h"

namespace orvane::base::http {

// The server could not be reached: connection refused, name lookup, time-out, TLS.
inline const Error ErrUnreachable = Error::Sentinel("unreachable");
// The answer was longer than the request's limit; nothing of it is returned.
inline const Error ErrTooLarge = Error::Sentinel("http: the answer is over the size limit");
// Credentials would have travelled over plain HTTP to a host that isn't this computer.
inline const Error ErrInsecure =
    Error::Sentinel("http: refusing to send credentials over plain HTTP");
// The URL is not an http(s) URL curl accepts.
inline const Error ErrBadURL = Error::Sentinel("http: bad URL");

inline constexpr std::chrono::milliseconds kDefaultTimeout{120'000};
inline constexpr std::size_t kDefaultMaxBody = 16 * 1024 * 1024;

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string Method = "GET";
  std::string URL;
  Headers Header;
  std::string Body;
  // Overall time for the request, connection included; the context's deadline, when
  // earlier, wins.
  std::chrono::milliseconds Timeout = kDefaultTimeout;
  // At most this many bytes of the answer are accepted; a longer answer is ErrTooLarge.
  std::size_t MaxBody = kDefaultMaxBody;
  // The request carries a secret (a session token, a signed request, a token): plain http is
  // refused before sending unless the host is a loopback address.
  bool Sensitive = false;
};

struct Response {
  long Status = 0;
  Headers Header;  // names in lower case
  std::string Body;
  // The first value of a header (name compared without case), or empty.
  std::string Get(std::string_view name) const;
};

struct Options {
  // A PEM file of trusted CAs in place of the system's; verification stays on.
  std::string CAFile;
};

// A client keeps its connections open between requests; it is safe for concurrent use.
class Client {
 public:
  Client();
  explicit Client(Options opts);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Result<Response> Do(const Context& ctx, const Request& req);

 private:
  struct Pool;
  Options opts_;
  std::unique_ptr<Pool> pool_;
};

// One request with a client of its own.
Result<Response> Do(const Context& ctx, const Request& req);

// True for "localhost", 127.0.0.0/8 and ::1 (brackets allowed).
bool IsLoopbackHost(std::string_view host);

}  // namespace orvane::base::http
