// An administrator as the stand-in knows them after a sign-in: a software device key, a replay
// counter, a session and a passkey held by a development authenticator in a folder of the
// test's. SeedRows() enrols them; Client() and Prover() act as them.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/adminclient/client.h"
#include "control/base/json.h"
#include "control/base/result.h"
#include "control/protocol/keys.h"
#include "control/signin/dev_authenticator.h"

namespace orvane::testsupport {

// The relying party the stand-in checks passkeys for.
inline const signin::RP kRP{"localhost", "https://localhost", "Orvane"};
// The audience the stand-in answers to.
inline constexpr const char* kAud = "orvane-standin";

struct Person {
  std::string id = "usr_ann";
  std::string ident = "ann";
  std::string name = "Ann Admin";
  std::string session = "sess-ann-1";
};

class Admin {
 public:
  // Registers the person's passkey in a development authenticator kept in folder and makes a
  // fresh device key and counter.
  static base::Result<std::unique_ptr<Admin>> Make(const std::string& folder, Person who = {});

  // The stand-in's seed rows that enrol this person: "device_keys", "sessions", "passkeys".
  base::json::Value SeedRows() const;

  // A client signed as this person, for org at the stand-in at url.
  adminclient::Client Client(const std::string& url, const std::string& org) const;

  // Runs before each answer; an error refuses the step-up (a person saying no).
  using Before = std::function<base::Status(const base::Context&, const adminclient::StepUpTicket&)>;
  // Answers a step-up ticket with the passkey, counting the prompts and keeping the tickets.
  adminclient::Prover Prover(Before before = nullptr);

  // A passkey assertion over any challenge bytes.
  base::Result<std::string> Assert(std::string_view challenge);

  std::vector<adminclient::StepUpTicket> Tickets() const;

  const Person who;
  std::shared_ptr<protocol::Ed25519Signer> Key;
  std::shared_ptr<protocol::DeviceCounter> Counter;
  std::unique_ptr<signin::DevAuthenticator> Dev;
  std::string CredentialID;
  std::string PublicKey;  // the passkey's COSE public key
  std::atomic<int> Prompts{0};

 private:
  explicit Admin(Person p) : who(std::move(p)) {}
  mutable std::mutex mu_;
  std::vector<adminclient::StepUpTicket> tickets_;
};

}  // namespace orvane::testsupport
