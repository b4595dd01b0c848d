// The HTTP client the SSO sign-in talks to the identity provider with. TLS is always
// verified; plain http goes to loopback hosts only; redirects are not followed.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "control/base/context.h"
#include "control/base/result.h"

namespace orvane::signin {

struct HttpResponse {
  int Status = 0;
  std::string Body;  // at most the limit asked for
};

using Form = std::vector<std::pair<std::string, std::string>>;

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual base::Result<HttpResponse> Get(const base::Context& ctx, const std::string& url,
                                         std::size_t limit) = 0;
  virtual base::Result<HttpResponse> PostForm(const base::Context& ctx, const std::string& url,
                                              const Form& form, std::size_t limit) = 0;
};

// libcurl with a time-out per request.
std::shared_ptr<HttpClient> NewHttpClient(std::chrono::milliseconds timeout);

// "application/x-www-form-urlencoded" text of form, in its order.
std::string EncodeForm(const Form& form);

// A URL with a host and the scheme https, or http with the host "localhost" or a loopback IP.
bool IsSecureURL(std::string_view url);

// True for "localhost" and loopback IP addresses (127.0.0.0/8, ::1).
bool IsLoopbackHost(std::string_view host);

}  // namespace orvane::signin
