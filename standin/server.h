// The stand-in's HTTP side: a loopback server that hands every admin API request to the
// Service. The only translation unit that includes cpp-httplib.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "control/base/result.h"
#include "standin/service.h"

namespace orvane::standin {

class Server {
 public:
  explicit Server(std::shared_ptr<Service> svc);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds host:port (port 0 picks a free one) and serves on a thread of its own.
  base::Status Start(const std::string& host, int port);
  void Stop();

  int Port() const { return port_; }
  std::string URL() const;

 private:
  struct Impl;
  std::shared_ptr<Service> svc_;
  std::unique_ptr<Impl> impl_;
  std::string host_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace orvane::standin
