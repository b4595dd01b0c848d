// The admin API client: signed calls with a device key and a replay counter, step-up with a
// passkey (or an SSO token) when control asks for it, batches of writes under one ticket, and
// the two unsigned reads (the verb table and the sign-up terms).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "control/adminclient/types.h"
#include "control/base/context.h"
#include "control/base/http.h"
#include "control/base/json.h"
#include "control/base/result.h"
#include "control/base/time.h"
#include "control/protocol/counter.h"
#include "control/protocol/keys.h"

namespace orvane::adminclient {

// A failure to reach the control plane (refused connection, name lookup, time-out, TLS).
inline const base::Error& ErrUnreachable = base::http::ErrUnreachable;

inline const base::Error ErrNoSignups = base::Error::Sentinel(
    "this instance takes no self-serve sign-ups (it pins no legal texts)");
inline const base::Error ErrBatchNeedsProver =
    base::Error::Sentinel("a batch needs a step-up prover (a profile with a passkey)");
inline const base::Error ErrBatchTicket =
    base::Error::Sentinel("step-up ticket: the batch ticket isn't for the list asked for");

inline constexpr std::size_t kMaxAnswer = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxTerms = 1024 * 1024;

struct StepUpItem {
  std::string Verb;
  std::string ArgsHash;
  std::string Summary;  // omitted when empty
  bool operator==(const StepUpItem&) const = default;
};

struct StepUpTicket {
  std::string Ticket;
  std::string Challenge;  // base64url
  std::string ExpiresAt;  // RFC 3339
  std::string Org;
  std::string Verb;  // "noun verb", or "batch"
  std::string ArgsHash;
  bool SSO = false;
  std::string Summary;
  std::vector<StepUpItem> Items;  // omitted when empty
  std::string RunUntil;           // RFC 3339, omitted when empty

  base::json::Ordered ToJSON() const;
  static base::Result<StepUpTicket> FromJSON(const base::json::Value& v);
  bool empty() const { return Ticket.empty() && Verb.empty(); }
};

struct StepUpProof {
  std::string Ticket;
  std::optional<std::string> Assertion;  // raw JSON; written as null when absent
  std::string SSOToken;                  // omitted when empty
  int Idx = 0;                           // 1-based place in a batch ticket; omitted when 0
};

struct Response {
  bool OK = false;
  std::optional<base::json::Value> Result;  // omitted when absent
  std::string Error;                        // omitted when empty
  std::string Code;                         // omitted when empty

  base::json::Value ToJSON() const;
  // Reads a JSON object as a Response; anything else is an error.
  static base::Result<Response> FromJSON(const base::json::Value& v);
};

// What one signed call gives: control's answer and the HTTP status beside it.
struct Answer {
  adminclient::Response Response;
  long Status = 0;
};

struct BatchItem {
  std::string Verb;  // "noun verb"
  adminclient::Args Args;
};

struct BatchResult {
  int Index = 0;  // 1-based
  std::string Verb;
  std::string Status;  // "done", "pending", "refused", "not_run"
  std::optional<adminclient::Response> Response;

  base::json::Value ToJSON() const;
};

struct LegalText {
  std::string ID;
  std::string Title;
  std::string Version;
  std::string SHA256;
  std::string URL;
};

struct SignupTerms {
  std::string Statement;
  std::vector<LegalText> Texts;
};

// What a prover gives for a ticket: the passkey assertion (raw JSON) and/or an SSO token.
struct ProverAnswer {
  std::optional<std::string> Assertion;
  std::string SSOToken;
};
using Prover =
    std::function<base::Result<ProverAnswer>(const base::Context&, const StepUpTicket&)>;

struct BatchOutcome {
  StepUpTicket Ticket;  // empty when no batch ticket was used
  std::vector<BatchResult> Results;
  std::optional<base::Error> Err;  // the error that ended the batch, beside the results
};

class Client {
 public:
  std::string BaseURL;
  // None: a new client with a 120-second time-out for each request.
  std::shared_ptr<base::http::Client> HTTP;
  std::shared_ptr<protocol::Signer> Key;
  // None: a fresh in-memory counter on first use.
  std::shared_ptr<protocol::DeviceCounter> Counter;
  std::string Aud;
  std::string Org;
  std::string Session;
  std::function<base::TimePoint()> Now;
  // Gives an SSO access token obtained without user interaction, or "" (window SSO).
  std::function<std::string(const base::Context&)> SSOToken;

  base::Result<Answer> Call(const base::Context& ctx, const std::string& noun,
                            const std::string& verb, const Request& req);
  base::Result<Answer> CallWithProof(const base::Context& ctx, const std::string& noun,
                                     const std::string& verb, const StepUpProof& proof,
                                     const Request& req);
  base::Result<Answer> CallStepUp(const base::Context& ctx, const std::string& noun,
                                  const std::string& verb, const Request& req,
                                  const Prover& prover);
  base::Result<StepUpTicket> StepUp(const base::Context& ctx, const std::string& noun,
                                    const std::string& verb, const Args& args);
  base::Result<StepUpTicket> StepUpBatch(const base::Context& ctx,
                                         const std::vector<BatchItem>& items);
  // An error comes in Err beside the results so far (the failing item marked "refused").
  BatchOutcome CallBatch(const base::Context& ctx, const std::vector<BatchItem>& items,
                         const Prover& prover);
  base::Result<std::vector<VerbInfo>> Verbs(const base::Context& ctx);
  base::Result<SignupTerms> Legal(const base::Context& ctx);

  // auth: raw JSON. fields: call field name → raw JSON.
  base::Result<adminclient::Response> SignIn(const base::Context& ctx, const std::string& nonce,
                                             const std::string& authJSON);
  base::Result<adminclient::Response> SignInWith(const base::Context& ctx,
                                                 const std::string& nonce,
                                                 const std::map<std::string, std::string>& fields);
  base::Result<adminclient::Response> Signup(const base::Context& ctx, const std::string& nonce,
                                             const std::string& invite,
                                             const std::string& displayName,
                                             const std::string& registrationJSON);
  base::Result<adminclient::Response> SignupWith(const base::Context& ctx,
                                                 const std::string& nonce,
                                                 const std::map<std::string, std::string>& fields);

 private:
  struct Window {
    Answer answer;
    bool needStepUp = false;
  };
  using Fields = std::map<std::string, std::string>;  // call field → raw JSON

  base::Result<std::string> bodyFor(const std::string& op, const std::string& nonce,
                                    const std::string& org, const Fields& fields);
  base::Result<Answer> postFor(const base::Context& ctx, const std::string& path,
                               const std::string& op, const std::string& nonce,
                               const std::string& org, const Fields& fields, bool carryKey);
  base::Result<Answer> call(const base::Context& ctx, const std::string& noun,
                            const std::string& verb, const Request& req,
                            const StepUpProof* proof);
  base::Result<Window> windowCall(const base::Context& ctx, const std::string& noun,
                                  const std::string& verb, const Request& req,
                                  std::string& ssoToken);
  base::Result<Answer> stepUpOne(const base::Context& ctx, const std::string& noun,
                                 const std::string& verb, const Request& req,
                                 const Prover& prover);
  base::Result<Args> signedOrg(const base::Context& ctx, const std::string& noun,
                               const std::string& verb, const Args& args);
  base::Result<base::http::Response> get(const base::Context& ctx, const std::string& path,
                                         std::size_t limit);
  std::string url(const std::string& path) const;
  std::string orgOf(const Args& args) const;
  base::Result<std::uint64_t> takeCounter();
  base::http::Client& http();

  // Guards the lazily made counter and HTTP client; a copied Client gets a lock of its own.
  struct Lock {
    std::mutex mu;
    Lock() = default;
    Lock(const Lock&) {}
    Lock& operator=(const Lock&) { return *this; }
  };
  Lock lazy_;
  std::shared_ptr<base::http::Client> ownHTTP_;
};

// 16 random bytes in base64url.
std::string NewNonce();
// The exit status the command-line tool gives for a control code.
int ExitCode(const std::string& code);
// SHA-256 (base64url) of the arguments written compactly with keys in byte order.
std::string ArgsHash(const Args& args);
// Lower-case hex SHA-256 over the length-prefixed batch transcript.
std::string BatchHash(const std::vector<StepUpItem>& items);
// The arguments as one compact JSON object (keys in byte order, raw values compacted).
std::string ArgsJSON(const Args& args);
// A raw JSON value rewritten compactly, keeping number text exact and escaping <, >, &,
// U+2028 and U+2029 in strings; an error when it isn't one JSON value.
base::Result<std::string> CompactRaw(std::string_view raw);
// The members of one JSON object as raw JSON texts (keys decoded); an error when it isn't an
// object.
base::Result<std::map<std::string, std::string>> RawObject(std::string_view json);
// The elements of one JSON array as raw JSON texts; an error when it isn't an array.
base::Result<std::vector<std::string>> RawArray(std::string_view json);
// "done" for ok, "pending" for a not-ok "pending", else "refused".
std::string BatchStatus(const Response& r);
// Whether a response's result is an object whose "window_sso" is true.
bool WindowSSO(const Response& r);

}  // namespace orvane::adminclient
