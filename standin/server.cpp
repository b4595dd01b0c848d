/*
 * Puts the Service on HTTP with cpp-httplib. The constructor registers every route. GETs for the
 * verb list, legal texts and trust documents, and POSTs under /v1/admin/ or to /v1/tech/mint, go
 * to Service::Get or Service::Post by path; the status and body come back as JSON. The /oidc/
 * routes call the Service's development OpenID provider instead, with the issuer taken from the
 * caller's Host header. Start binds the socket and runs the listen loop on thread_. It returns
 * only once httplib reports it is running. Stop, which the destructor also calls, stops httplib
 * and joins that thread.
 */
#include "standin/server.h"

#include <httplib.h>

#include <chrono>

#include <fmt/format.h>

#include "control/protocol/envelope.h"

namespace orvane::standin {

struct Server::Impl {
  httplib::Server http;
};

Server::Server(std::shared_ptr<Service> svc) : svc_(std::move(svc)), impl_(std::make_unique<Impl>()) {
  auto& h = impl_->http;
  // httplib refuses a body larger than the envelope limit plus 1024 bytes before any handler runs.
  // ParseEnvelope in the Service still applies the exact envelope limit.
  h.set_payload_max_length(protocol::kEnvelopeLimit + 1024);
  h.set_keep_alive_max_count(1000);
  // Headers and body go out in separate writes: without this every answer waits on a
  // delayed ACK.
  h.set_tcp_nodelay(true);
  h.Get("/v1/admin/verbs", [this](const httplib::Request& req, httplib::Response& res) {
    // Only req.path is handed on, so a query string on these GETs never reaches the Service.
    auto r = svc_->Get(req.path);
    res.status = r.Status;
    res.set_content(r.Body, "application/json");
  });
  h.Get("/v1/admin/legal", [this](const httplib::Request& req, httplib::Response& res) {
    auto r = svc_->Get(req.path);
    res.status = r.Status;
    res.set_content(r.Body, "application/json");
  });
  // Discovery and trust documents: signed envelopes, served as they are.
  auto trust = [this](const httplib::Request& req, httplib::Response& res) {
    auto r = svc_->Get(req.path);
    res.status = r.Status;
    res.set_content(r.Body, "application/json");
  };
  h.Get("/.well-known/orvane", trust);
  // The pattern covers every path below /v1/admin/trust/; the Service's trust lookup decides which
  // ones exist.
  h.Get(R"(/v1/admin/trust/.+)", trust);
  // The development OpenID provider (oidc.h); its issuer follows the address the caller used.
  auto oidcSend = [](httplib::Response& res, const OIDCReply& r) {
    res.status = r.Status;
    if (!r.Location.empty()) res.set_header("Location", r.Location);
    res.set_header("Cache-Control", "no-store");
    res.set_content(r.Body, r.ContentType);
  };
  auto params = [](const httplib::Params& in) {
    Params out;
    for (const auto& [k, v] : in) out.emplace(k, v);  // the first of repeated keys
    return out;
  };
  h.Get("/oidc/.well-known/openid-configuration",
        [this, oidcSend](const httplib::Request& req, httplib::Response& res) {
          oidcSend(res, svc_->OIDC().Discovery(DevOIDC::IssuerFor(req.get_header_value("Host"))));
        });
  h.Get("/oidc/jwks", [this, oidcSend](const httplib::Request&, httplib::Response& res) {
    oidcSend(res, svc_->OIDC().JWKS());
  });
  h.Get("/oidc/authorize",
        [this, oidcSend, params](const httplib::Request& req, httplib::Response& res) {
          oidcSend(res, svc_->OIDC().Authorize(DevOIDC::IssuerFor(req.get_header_value("Host")),
                                               params(req.params)));
        });
  h.Post("/oidc/token",
         [this, oidcSend, params](const httplib::Request& req, httplib::Response& res) {
           oidcSend(res, svc_->OIDC().Token(DevOIDC::IssuerFor(req.get_header_value("Host")),
                                            params(req.params)));
         });
  // This covers the auth/signin, auth/signup and auth/stepup paths as well as noun/verb commands;
  // Service::post tells them apart.
  h.Post(R"(/v1/admin/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    auto r = svc_->Post(req.path, req.body);
    res.status = r.Status;
    res.set_content(r.Body, "application/json");
  });
  // A tech device's agent asking for a connection (techmint.cpp).
  h.Post("/v1/tech/mint", [this](const httplib::Request& req, httplib::Response& res) {
    auto r = svc_->Post(req.path, req.body);
    res.status = r.Status;
    res.set_content(r.Body, "application/json");
  });
}

Server::~Server() { Stop(); }

base::Status Server::Start(const std::string& host, int port) {
  auto& h = impl_->http;
  // With port 0, bind_to_any_port returns the port the system picked, or a negative number on
  // failure.
  if (port == 0) {
    port_ = h.bind_to_any_port(host.c_str());
  } else {
    // A failed bind on a given port is turned into -1, so the single port_ <= 0 test below covers
    // both branches.
    port_ = h.bind_to_port(host.c_str(), port) ? port : -1;
  }
  if (port_ <= 0) return base::Error(fmt::format("standin: can't listen on {}:{}", host, port));
  host_ = host;
  // listen_after_bind blocks this new thread. The poll that follows makes Start return only once
  // the server accepts, so a caller can use URL() straight away.
  thread_ = std::thread([this] { impl_->http.listen_after_bind(); });
  while (!impl_->http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return {};
}

void Server::Stop() {
  impl_->http.stop();
  // The joinable test lets Stop run when Start never spawned the thread, and makes a second Stop
  // harmless.
  if (thread_.joinable()) thread_.join();
}

std::string Server::URL() const {
  if (host_.find(':') != std::string::npos) return fmt::format("http://[{}]:{}", host_, port_);
  return fmt::format("http://{}:{}", host_, port_);
}

}  // namespace orvane::standin
