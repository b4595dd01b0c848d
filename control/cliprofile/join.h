// Joining an org from an invite link: preparing the profile, the seat's sign-up (its passkey
// bound to the join challenge of a second-form link), the agent's proof that its tunnel key
// lives on this computer, and the owner binding hash a pending Owner seat is approved by.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/adminclient/client.h"
#include "control/base/context.h"
#include "control/base/json.h"
#include "control/base/result.h"
#include "control/cliprofile/login.h"
#include "control/protocol/invite.h"
#include "control/protocol/keys.h"

namespace orvane::cliprofile {

inline const base::Error ErrNoAgent =
    base::Error::Sentinel("no Orvane Agent with join-proof on this computer");

// The agent program's installed path (a setting).
inline constexpr const char* kAgentPath = "/opt/orvane/agent/orvane";

// What became of the agent's proof.
struct JoinTechResult {
  std::string Kid, Computer;
  bool Claims = false;
  std::string Unavailable, Skipped, Reason;
};
base::json::Ordered ToJSON(const JoinTechResult& r);

// The tunnel key's prover: Begin, then Finish.
class JoinProver {
 public:
  virtual ~JoinProver() = default;
  virtual base::Result<protocol::JoinProof> Begin(const base::Context& ctx, const std::string& org,
                                                  const std::string& kid) = 0;
  virtual base::Result<protocol::JoinProof> Finish(
      const base::Context& ctx, const std::string& org, const protocol::PublicKey& device,
      const std::string& nonceS, const std::string& pop, const std::string& nonce,
      const std::string& challenge, const std::vector<protocol::SSOProvider>& sso) = 0;
};

// Runs the agent program ("tech join-proof ... --json"), 60 seconds per step.
class AgentJoinProver : public JoinProver {
 public:
  explicit AgentJoinProver(std::string exe = "") : Exe(std::move(exe)) {}
  std::string Exe;  // empty: the installed path
  std::chrono::milliseconds Timeout{60000};

  base::Result<protocol::JoinProof> Begin(const base::Context& ctx, const std::string& org,
                                          const std::string& kid) override;
  base::Result<protocol::JoinProof> Finish(const base::Context& ctx, const std::string& org,
                                           const protocol::PublicKey& device,
                                           const std::string& nonceS, const std::string& pop,
                                           const std::string& nonce, const std::string& challenge,
                                           const std::vector<protocol::SSOProvider>& sso) override;

 private:
  base::Result<protocol::JoinProof> run(const base::Context& ctx, std::vector<std::string> args);
  bool homeSSO_ = false;
};

struct SignupOptions {
  std::string Invite;
  std::string Name;
  std::string DeviceName;
  bool SSO = false;
  PlatformFunc Platform;  // none: signin::NewPlatform
  FlowFunc Flow;          // none: DefaultFlow
  // The org's label for an org id (the org-name lookup); none: the org id.
  std::function<std::string(const std::string& org)> OrgName;
  std::optional<protocol::InviteLink> Link;
  std::shared_ptr<JoinProver> Join;  // none: an AgentJoinProver for the installed path
  bool NoTech = false;
  // More sign-up fields, each a raw JSON value (the terms accepted, by a join with a code alone).
  std::map<std::string, std::string> Extra;
};

struct SignupPrompt {
  std::function<void()> Passkey;
  std::function<void(const std::string& issuer)> Browser;
};

struct SignupResult {
  adminclient::Response Resp;
  std::string OrgLabel;
  bool OwnerNote = false;
  std::optional<base::Error> RefreshErr;
  bool V2 = false;
  JoinTechResult Tech;
};

struct JoinPrepared {
  std::string Code;
  bool SSO = false;
};

// Parses the link and makes (or reuses) the profile at path for it.
base::Result<JoinPrepared> JoinProfile(const std::string& path, const std::string& link,
                                       const std::string& keyStore,
                                       const std::function<bool(const protocol::InviteLink&)>& confirm);

// The seat's sign-up. The result is given even with an error when the agent's proof ran. A
// profile that names no org yet (a join by the code alone) takes the org the answer names.
base::Result<SignupResult> Signup(const base::Context& ctx, const std::string& path,
                                  const SignupOptions& opts, const SignupPrompt& prompt,
                                  SignupResult* partial = nullptr);

// The credential id and the COSE public key bytes of a registration JSON.
struct RegisteredCredential {
  std::string ID;
  std::string PublicKey;  // the COSE_Key bytes as the authenticator wrote them
};
base::Result<RegisteredCredential> RegistrationCredential(std::string_view registrationJSON);
// {"pv":1,"org","user","credential_id","public_key","admin_kid"?}.
std::string OwnerBody(const std::string& org, const std::string& user,
                      const RegisteredCredential& cred, const std::string& adminKid);
// Adds "owner_bind_hash" to a pending response's result.
base::Status OwnerBindHash(adminclient::Response& resp, std::string_view registrationJSON,
                           const std::string& adminKid, const std::string& org);

// Control characters made spaces, at most 200 bytes (never half a character), trimmed.
std::string OneLine(std::string_view s);

}  // namespace orvane::cliprofile
