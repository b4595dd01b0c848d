// orvane-standin: the stand-in control plane.
//   orvane-standin --listen 127.0.0.1:0 --db FILE|:memory: --seed demo|bench5000|bench50000|empty [--seed-file F]
// Prints its URL on the first line of stdout once it listens.
#include <pthread.h>
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "control/base/http.h"
#include "standin/invite.h"
#include "standin/server.h"

namespace {

int usage() {
  std::cerr << "usage: orvane-standin [--listen HOST:PORT] [--db FILE|:memory:] "
               "[--seed demo|bench5000|bench50000|empty] [--seed-file FILE] [--aud AUD]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string listen = "127.0.0.1:0";
  orvane::standin::Options opts;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    bool ok = true;
    if (a == "--listen") ok = value(listen);
    else if (a == "--db") ok = value(opts.DB);
    else if (a == "--seed") ok = value(opts.Seed);
    else if (a == "--seed-file") ok = value(opts.SeedFile);
    else if (a == "--aud") ok = value(opts.Aud);
    else if (a == "-h" || a == "--help") return usage();
    else ok = false;
    if (!ok) return usage();
  }
  auto colon = listen.rfind(':');
  if (colon == std::string::npos) return usage();
  std::string host = listen.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  int port = 0;
  try {
    port = std::stoi(listen.substr(colon + 1));
  } catch (...) {
    return usage();
  }
  // The admin API carries session tokens in the clear here: loopback only.
  if (!orvane::base::http::IsLoopbackHost(host)) {
    std::cerr << "orvane-standin: listens on a loopback address only (it serves plain HTTP)\n";
    return 2;
  }

  auto svc = orvane::standin::Service::Open(opts);
  if (!svc) {
    std::cerr << "orvane-standin: " << svc.error().Message() << "\n";
    return 1;
  }
  // SIGINT and SIGTERM are taken by sigwait below, in every thread.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::shared_ptr<orvane::standin::Service> service(std::move(*svc));
  orvane::standin::Server server(service);
  auto st = server.Start(host, port);
  if (!st) {
    std::cerr << "orvane-standin: " << st.error().Message() << "\n";
    return 1;
  }
  // Invite links name this address; on 127.0.0.1 they say "localhost", the development
  // passkey site, so a console joining from a link can make its passkey.
  std::string linkAPI = server.URL();
  if (auto at = linkAPI.find("://127.0.0.1:"); at != std::string::npos)
    linkAPI.replace(at + 3, 9, "localhost");
  orvane::standin::SetInviteURL(service.get(), linkAPI);
  std::cout << server.URL() << std::endl;  // flushed: callers read the first line
  int sig = 0;
  sigwait(&stop, &sig);
  server.Stop();
  return 0;
}
