// The console core's session for an Admin, kept in memory: what a saved profile would give
// (client, prover, keep) for one org on the stand-in. Header only, so tests that don't build the
// console core don't link it.
#pragma once

#include <memory>
#include <string>

#include "console/app/session.h"
#include "tests/support/admin.h"

namespace orvane::testsupport {

class AdminSession : public app::Session {
 public:
  AdminSession(Admin& admin, std::string url, std::string org)
      : admin_(admin), url_(std::move(url)), org_(std::move(org)) {}

  base::Result<app::Opened> Open(const app::Prompt& prompt) override {
    app::Opened o;
    o.Caller = std::make_shared<app::ClientCaller>(Client(admin_.Key));
    // The window's confirmation comes first; a refusal there asks for no passkey.
    o.Prover = admin_.Prover(prompt.Confirm);
    o.Keep = [] { return base::Status{}; };
    return o;
  }
  std::string Org() override { return org_; }

  // A client for this session's org that signs with signer.
  std::shared_ptr<adminclient::Client> Client(std::shared_ptr<protocol::Signer> signer) const {
    auto c = std::make_shared<adminclient::Client>(admin_.Client(url_, org_));
    c->Key = std::move(signer);
    return c;
  }

  Admin& admin() const { return admin_; }

 private:
  Admin& admin_;
  std::string url_, org_;
};

}  // namespace orvane::testsupport
