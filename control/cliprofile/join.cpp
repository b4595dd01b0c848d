/*
 * Signs a person up for a seat. It prepares a profile from an invite link, runs the passkey
 * registration and, for version-2 links, gets an optional proof from the local Orvane agent in
 * which the agent's tunnel key signs over the device key. JoinProfile parses the link and creates
 * the profile with Init unless a usable one exists. Signup then loads the profile, optionally
 * signs in with SSO, builds the sign-up fields and registers a platform passkey over the
 * challenge: the nonce, or for v2 the join challenge over JoinParams. It then sends the sign-up
 * and keeps the profile with its counter and session. AgentJoinProver runs the agent binary twice,
 * Begin then Finish, and remembers from Begin whether home SSO is allowed.
 */
#include "control/cliprofile/join.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/process.h"
#include "control/base/utf8.h"
#include "control/cliprofile/key.h"
#include "control/cliprofile/seat.h"
#include "control/cliprofile/url.h"
#include "control/protocol/envelope.h"
#include "control/protocol/labels.h"
#include "control/signin/passkey.h"
#include "control/signin/platform.h"
#include "control/signin/webauthn_data.h"

namespace orvane::cliprofile {

namespace {

using base::json::Ordered;
using base::json::Value;

// Returns empty for a non-object, a missing key or a non-string value, so callers can't tell these
// cases apart.
std::string str(const Value& o, const char* k) {
  if (!o.is_object()) return "";
  auto it = o.find(k);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The claims of an id token, read without checking it (the control plane checks it).
std::optional<Value> tokenClaims(const std::string& idToken) {
  // Exactly three dot-separated parts are accepted, and only the middle one is decoded. Example:
  // "h.p.s" yields p, while "h.p" and "h.p.s.x" yield nothing.
  auto a = idToken.find('.');
  auto b = a == std::string::npos ? a : idToken.find('.', a + 1);
  if (b == std::string::npos || idToken.find('.', b + 1) != std::string::npos) return std::nullopt;
  std::string mid = idToken.substr(a + 1, b - a - 1);
  while (!mid.empty() && mid.back() == '=') mid.pop_back();
  auto raw = base::Base64URLDecode(mid);
  if (!raw) return std::nullopt;
  auto v = base::json::Parse(*raw);
  if (!v || !v->is_object()) return std::nullopt;
  return *v;
}

std::string ssoLock(const std::string& idToken) {
  auto c = tokenClaims(idToken);
  if (!c) return "";
  // A token that doesn't parse gives no lock at all. Missing claims are hashed as empty strings.
  return protocol::SSOLockHash(str(*c, "iss"), str(*c, "tid"), str(*c, "preferred_username"));
}

const char* kBadProof = "the Orvane service's join proof doesn't check out";

// The tunnel key's proof; never fails the join, only fills the result.
void joinProof(const base::Context& ctx, JoinProver& prover, protocol::Signer& device,
               protocol::JoinParams& params, const std::vector<protocol::SSOProvider>& sso,
               std::optional<protocol::JoinTech>& tech, JoinTechResult& result) {
  // A failure undoes every trace of the proof. Kid2 is cleared, so the challenge later built from
  // params carries no tunnel key, no tech is sent, and only the skip reason remains.
  auto fail = [&](const base::Error& err) {
    params.Kid2.clear();
    tech.reset();
    result = JoinTechResult{};
    if (base::Is(err, ErrNoAgent)) {
      result.Skipped = "no_agent";
    } else {
      result.Skipped = "error";
      result.Reason = err.Message();
    }
  };
  const protocol::PublicKey devicePub = device.Public();
  params.Kid1 = devicePub.Kid();
  // Begin sends the org and the device key id. The reply carries the tunnel key, a server nonce
  // and whether home SSO may be offered.
  auto first = prover.Begin(ctx, params.Org, params.Kid1);
  if (!first) return fail(first.error());
  auto tunnel = first->PublicKey();
  if (!tunnel || first->NonceS.empty()) return fail(base::Error("the Orvane service's join proof is malformed"));
  // The device key signs over the server nonce and its own id, which shows the agent that this
  // process holds the key.
  auto pop = device.Sign(protocol::JoinPoP(first->NonceS, params.Kid1));
  if (!pop) return fail(base::Error(fmt::format("this computer's Orvane key couldn't sign: {}", pop.error().Message())));
  // Kid2 is set before the challenge is built, so the passkey registration also commits to the
  // tunnel key.
  params.Kid2 = tunnel->Kid();
  const std::string challenge = protocol::JoinChallenge(params);
  auto second = prover.Finish(ctx, params.Org, devicePub, first->NonceS, base::Base64URLEncode(*pop),
                              params.Nonce, challenge,
                              first->HomeSSO ? sso : std::vector<protocol::SSOProvider>{});
  if (!second) return fail(second.error());
  auto sig = base::Base64URLDecode(second->Sig);
  // The answer must come from the same tunnel key as Begin's, and its signature must verify over
  // the org, the device key and the nonce. Otherwise the proof is dropped.
  if (second->Sig.empty() || !sig || second->Kid != params.Kid2 ||
      !tunnel->VerifySig(protocol::JoinProofStatement(params.Org, devicePub, params.Nonce), *sig))
    return fail(base::Error(kBadProof));
  const std::string computer = second->Computer.empty() ? first->Computer : second->Computer;
  std::string claims;
  // Claims are kept only when they parse as a non-empty JSON object.
  if (auto c = base::json::Parse(second->Claims); c && c->is_object() && !c->empty()) claims = second->Claims;
  tech = protocol::JoinTech{params.Kid2, tunnel->Alg, first->Pub, second->Sig, computer, claims};
  result = JoinTechResult{};
  result.Kid = params.Kid2;
  result.Computer = computer;
  result.Claims = !claims.empty();
  if (!claims.empty()) {
    auto c = base::json::Parse(claims);
    // An "unavailable" message in the claims means there are no claims to use, so that message is
    // reported instead, flattened to one line.
    if (std::string u = str(*c, "unavailable"); !u.empty()) {
      result.Claims = false;
      result.Unavailable = OneLine(u);
    }
  }
}

}  // namespace

// Empty fields and a false Claims are left out, so a skipped proof shows only "skipped" and
// possibly "reason".
Ordered ToJSON(const JoinTechResult& r) {
  Ordered o = Ordered::object();
  if (!r.Kid.empty()) o["kid"] = r.Kid;
  if (!r.Computer.empty()) o["computer"] = r.Computer;
  if (r.Claims) o["claims"] = true;
  if (!r.Unavailable.empty()) o["unavailable"] = r.Unavailable;
  if (!r.Skipped.empty()) o["skipped"] = r.Skipped;
  if (!r.Reason.empty()) o["reason"] = r.Reason;
  return o;
}

std::string OneLine(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    // Control bytes, newlines included, become spaces, so text from the agent can't break the
    // output's lines.
    if (u < 32 || u == 127) c = ' ';
  }
  if (out.size() > 200) {
    std::size_t cut = 200;
    // Never keep half a character: back up to the start of the one cut.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  // Trimming happens after the cut, and an all-blank string gives an empty result.
  auto b = out.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return "";
  auto e = out.find_last_not_of(" \t\r\n\v\f");
  return out.substr(b, e - b + 1);
}

base::Result<protocol::JoinProof> AgentJoinProver::run(const base::Context& ctx,
                                                       std::vector<std::string> args) {
  // Only an absolute path that exists is run. Anything else counts as no agent, which joinProof
  // records as a skip, not a failure.
  const std::string exe = Exe.empty() ? kAgentPath : Exe;
  struct stat st {};
  if (exe.empty() || exe[0] != '/' || ::stat(exe.c_str(), &st) != 0) return ErrNoAgent;
  base::ProcessOptions po;
  po.argv = {exe, "tech", "join-proof"};
  po.argv.insert(po.argv.end(), args.begin(), args.end());
  po.argv.push_back("--json");
  po.timeout = Timeout;
  std::optional<Value> last;
  // Each output line that is a tech.v1 result for the join-proof verb replaces the previous one,
  // and other lines are ignored, so the last matching result wins.
  auto ran = base::RunLines(ctx, po, [&](std::string_view line) {
    auto v = base::json::Parse(line);
    if (!v || !v->is_object() || str(*v, "schema") != "orvane.tech.v1" ||
        str(*v, "kind") != "result" || str(*v, "verb") != "join-proof")
      return;
    last = *v;
  });
  // A process that couldn't be run, or that printed no matching result, counts as no agent. A
  // timeout or a cancellation is a real error.
  if (!ran) return ErrNoAgent;
  if (ran->timedOut || ran->canceled) return base::Error("the Orvane service gave no join proof in time");
  if (!last) return ErrNoAgent;
  auto ok = last->find("ok");
  auto jp = last->find("join_proof");
  // Success needs ok to be true and join_proof to be an object, which is serialized again and
  // parsed. Otherwise the agent's error message, flattened to one line, becomes the error.
  if (ok != last->end() && ok->is_boolean() && ok->get<bool>() && jp != last->end() && jp->is_object()) {
    return protocol::ParseJoinProof(base::json::Marshal(*jp));
  }
  std::string msg;
  if (auto e = last->find("error"); e != last->end() && e->is_object()) msg = OneLine(str(*e, "message"));
  return base::Error(msg.empty() ? "no join proof" : msg);
}

base::Result<protocol::JoinProof> AgentJoinProver::Begin(const base::Context& ctx,
                                                         const std::string& org,
                                                         const std::string& kid) {
  ORVANE_TRY(auto p, run(ctx, {"--org", org, "--kid", kid}));
  // Finish reads this flag, so Begin must be called first on the same prover.
  homeSSO_ = p.HomeSSO;
  return p;
}

base::Result<protocol::JoinProof> AgentJoinProver::Finish(
    const base::Context& ctx, const std::string& org, const protocol::PublicKey& device,
    const std::string& nonceS, const std::string& pop, const std::string& nonce,
    const std::string& challenge, const std::vector<protocol::SSOProvider>& sso) {
  std::vector<std::string> args = {"--org", org, "--kid", device.Kid(), "--alg", device.Alg,
                                   "--pub", base::Base64URLEncode(device.Raw), "--nonce-s", nonceS,
                                   "--pop", pop, "--nonce", nonce, "--challenge",
                                   base::Base64URLEncode(challenge)};
  // The providers go as a base64url-encoded JSON array, and only when Begin said home SSO applies.
  if (!sso.empty() && homeSSO_) {
    std::string list = "[";
    for (std::size_t i = 0; i < sso.size(); ++i) list += (i ? "," : "") + sso[i].Marshal();
    list += "]";
    args.push_back("--home-sso");
    args.push_back(base::Base64URLEncode(list));
  }
  return run(ctx, args);
}

base::Result<JoinPrepared> JoinProfile(const std::string& path, const std::string& linkText,
                                       const std::string& keyStore,
                                       const std::function<bool(const protocol::InviteLink&)>& confirm) {
  // The link is parsed before anything else, so a bad link fails even without --profile.
  ORVANE_TRY(auto link, protocol::ParseInviteLink(linkText));
  if (path.empty())
    return base::Error("--profile is required: the file this computer keeps your Orvane sign-in in");
  if (confirm && !confirm(link))
    return base::Error("not joined: check the link with whoever invited you, then run again (--yes to skip this question)");
  auto existing = Load(path);
  if (existing) {
    const SeatQuery q{link.API, link.Controller, link.Org, keyStore};
    if (!SameController(*existing, q))
      return base::Error(fmt::format("{} is already a profile for another control or org: pick a new --profile file", path));
    // A profile that already has a session or a passkey is a seat, so joining into it again is
    // refused.
    if (SignedIn(*existing) || !existing->PasskeyID.empty())
      return base::Error(fmt::format(
          "{} is already signed up: sign in with orvane login, or pick a new --profile file for another seat", path));
  } else if (struct stat st {}; ::stat(path.c_str(), &st) != 0) {
    InitOptions o;
    o.API = link.API;
    o.Aud = link.Controller;
    o.Org = link.Org;
    o.Key = keyStore;
    o.SSOIssuer = link.Issuer;
    o.SSOClientID = link.ClientID;
    // Join makes InitWith skip the check for a seat in another org, since the link names its org.
    o.Join = true;
    // A development control plane on plain http at localhost claims the rpId's https origin.
    if (auto u = detail::ParseURL(link.API); u && u->Scheme == "http" && u->Hostname() == "localhost")
      o.RPOrigin = "https://localhost";
    ORVANE_TRY(auto made, Init(path, o));
    (void)made;
  } else {
    return base::Error(fmt::format("{} exists and isn't a profile ({}): pick a new --profile file", path,
                                   existing.error().Message()));
  }
  // Returns the invite code and whether the link carries an SSO issuer, for the sign-up that
  // follows.
  return JoinPrepared{link.Code, !link.Issuer.empty()};
}

base::Result<RegisteredCredential> RegistrationCredential(std::string_view registrationJSON) {
  ORVANE_TRY(Value v, base::json::Parse(registrationJSON));
  auto resp = v.find("response");
  if (resp == v.end() || !resp->is_object()) return base::Error("the registration has no response");
  ORVANE_TRY(auto att, base::Base64URLDecode(str(*resp, "attestationObject")));
  ORVANE_TRY(auto obj, signin::webauthn::ParseAttestationObject(att));
  const std::string& ad = obj.AuthData;
  // rpIdHash 32, flags 1, counter 4, then AAGUID 16, the id's length 2, the id, the COSE key.
  if (ad.size() < 55 || (static_cast<unsigned char>(ad[32]) & signin::webauthn::kFlagAT) == 0)
    return base::Error("the registration carries no credential");
  const std::size_t idLen = (static_cast<unsigned char>(ad[53]) << 8) | static_cast<unsigned char>(ad[54]);
  if (ad.size() < 55 + idLen) return base::Error("the registration's credential is cut short");
  RegisteredCredential out;
  out.ID = ad.substr(55, idLen);
  std::size_t used = 0;
  // Decoding the COSE key reports how many bytes it takes, so anything after the key is kept out
  // of PublicKey.
  ORVANE_TRY(auto point, signin::webauthn::DecodeCoseES256(std::string_view(ad).substr(55 + idLen), &used));
  (void)point;
  out.PublicKey = ad.substr(55 + idLen, used);
  return out;
}

std::string OwnerBody(const std::string& org, const std::string& user,
                      const RegisteredCredential& cred, const std::string& adminKid) {
  Ordered o = Ordered::object();
  o["pv"] = 1;
  o["org"] = org;
  o["user"] = user;
  o["credential_id"] = base::Base64Encode(cred.ID);
  o["public_key"] = base::Base64Encode(cred.PublicKey);
  // admin_kid is left out when empty, which changes the body and therefore its hash.
  if (!adminKid.empty()) o["admin_kid"] = adminKid;
  return base::json::Marshal(o);
}

base::Status OwnerBindHash(adminclient::Response& resp, std::string_view registrationJSON,
                           const std::string& adminKid, const std::string& org) {
  // Only a pending answer gets the hash. An active seat or a non-object result is left untouched,
  // and the call succeeds.
  if (!resp.Result || !resp.Result->is_object()) return {};
  auto pending = resp.Result->find("pending");
  if (pending == resp.Result->end() || pending->is_null()) return {};
  const std::string user = str(*resp.Result, "user");
  auto cred = RegistrationCredential(registrationJSON);
  if (!cred) return base::Error(fmt::format("auth refused: passkey_malformed: {}", cred.error().Message()));
  (*resp.Result)["owner_bind_hash"] = protocol::BodyHash(OwnerBody(org, user, *cred, adminKid));
  return {};
}

base::Result<SignupResult> Signup(const base::Context& ctx, const std::string& path,
                                  const SignupOptions& opts, const SignupPrompt& prompt,
                                  SignupResult* partial) {
  SignupResult res;
  // On a late failure the result so far, such as the v2 flag and the proof outcome, is copied out
  // before the error returns, so callers can still report the proof.
  auto keepPartial = [&](base::Error err) -> base::Result<SignupResult> {
    if (partial) *partial = res;
    return err;
  };
  ORVANE_TRY(Profile p, Load(path));
  const std::string nonce = adminclient::NewNonce();
  ORVANE_TRY(auto client, Client(p));
  // The nonce decoded to bytes is the passkey challenge, unless a v2 link replaces it below.
  ORVANE_TRY(std::string challenge, base::Base64URLDecode(nonce));
  auto platform = opts.Platform ? opts.Platform() : signin::NewPlatform();
  if (!platform) {
    // A missing platform authenticator gets a plain message; other errors pass through unchanged.
    if (base::Is(platform.error(), signin::ErrNoPlatformAuthenticator))
      return base::Error("no passkey: the platform passkey isn't available here");
    return platform.error();
  }

  std::string idToken, refreshToken;
  if (opts.SSO) {
    ORVANE_TRY(SSOResult s, SignInSSO(p, ctx, nonce, prompt.Browser, opts.Flow));
    idToken = s.IDToken;
    refreshToken = s.RefreshToken;
  }
  std::map<std::string, std::string> fields;
  fields["invite"] = base::json::String(opts.Invite);
  fields["display_name"] = base::json::String(opts.Name);
  fields["device_os"] = base::json::String(DeviceOS());
  fields["device_name"] = base::json::String(opts.DeviceName);
  fields["key_kind"] = base::json::String(p.KeyKind());
  // Extra values, such as the accepted terms, are raw JSON, and they override a standard field of
  // the same name.
  for (const auto& [k, v] : opts.Extra) fields[k] = v;

  const bool v2 = opts.Link && opts.Link->V2();
  std::string org = p.Org;
  if (v2) {
    const protocol::InviteLink& link = *opts.Link;
    // The sign-up's invite must be the link's code, because the join challenge commits to the hash
    // of the link's code.
    if (link.Code != opts.Invite) return base::Error("the join's link and its invite code differ");
    res.V2 = true;
    ORVANE_TRY(auto inviteHash, protocol::HashCode(link.Code));
    protocol::JoinParams params;
    params.Nonce = nonce;
    params.InviteHash = inviteHash;
    params.Org = link.Org;
    params.Controller = link.Controller;
    params.Shown = protocol::ShownOf(link);
    params.Kid1 = client->Key->Public().Kid();
    if (!idToken.empty()) params.SSOLock = ssoLock(idToken);
    // The skip reason stays "not_asked" when NoTech is set; otherwise joinProof overwrites it.
    res.Tech.Skipped = "not_asked";
    std::optional<protocol::JoinTech> tech;
    if (!opts.NoTech) {
      // A prover given in the options is used in place of the agent binary.
      std::shared_ptr<JoinProver> prover = opts.Join ? opts.Join : std::make_shared<AgentJoinProver>();
      std::vector<protocol::SSOProvider> home;
      // Home SSO is offered only when the link's issuer and client id match the profile's SSO and
      // the fresh id token came from that issuer.
      if (!link.Issuer.empty() && !link.ClientID.empty() && !idToken.empty() && p.SSO &&
          p.SSO->Issuer == link.Issuer && p.SSO->ClientID == link.ClientID) {
        auto c = tokenClaims(idToken);
        if (c && str(*c, "iss") == link.Issuer) {
          home.push_back({link.Issuer, link.ClientID,
                          p.SSO->APIScope.empty() ? protocol::DefaultAPIScope(link.ClientID) : p.SSO->APIScope});
        }
      }
      joinProof(ctx, *prover, *client->Key, params, home, tech, res.Tech);
    }
    fields["v"] = "2";
    fields["shown"] = protocol::Marshal(params.Shown);
    if (tech) fields["tech"] = tech->Marshal();
    // The challenge is rebuilt from params after the proof, so it reflects Kid2 whether it was set
    // or cleared.
    challenge = protocol::JoinChallenge(params);
  }

  const std::string userHandle = base::RandomBytes(16);
  if (prompt.Passkey) prompt.Passkey();
  auto rp = p.RP();
  if (!rp) return keepPartial(rp.error());
  // A value that isn't an org id is its own label. An org id gets its label from OrgName when one
  // is given.
  if (!org.starts_with("org_")) res.OrgLabel = org;
  else res.OrgLabel = opts.OrgName ? protocol::OrgLabel(opts.OrgName(org), "", org) : org;
  const bool owner = v2 && opts.Link->Role == "owner";
  const std::string label = protocol::PasskeyLabel(opts.Name, res.OrgLabel, owner);
  auto reg = (*platform)->Register(signin::RP{rp->ID, rp->Origin, rp->Name},
                                   signin::User{userHandle, label, label}, challenge);
  if (!reg) return keepPartial(reg.error());
  fields["user_handle"] = base::json::String(base::Base64Encode(userHandle));
  fields["registration"] = *reg;
  if (!idToken.empty()) {
    Ordered sso = Ordered::object();
    sso["id_token"] = idToken;
    fields["sso"] = base::json::Marshal(sso);
  }
  auto resp = client->SignupWith(ctx, nonce, fields);
  if (!resp) return keepPartial(resp.error());
  res.Resp = *resp;
  // org is read from control's answer only when the profile had none, as after a code-only join.
  if (org.empty() && res.Resp.Result && res.Resp.Result->is_object()) {
    // A code alone names no org: the seat's org is the one control signed it up in.
    org = str(*res.Resp.Result, "org");
    const auto pend = res.Resp.Result->find("pending");
    // The profile records the org only when the seat was made or is pending; a refusal leaves it
    // empty.
    if (res.Resp.OK || (pend != res.Resp.Result->end() && !pend->is_null())) p.Org = org;
  }
  // When the profile had no org, the bind hash uses the org from control's answer.
  if (auto st = OwnerBindHash(res.Resp, *reg, client->Key->Public().Kid(), org); !st)
    return keepPartial(st.error());
  if (res.Resp.OK) {
    if (auto id = signin::CredentialID(*reg); !id.empty()) p.PasskeyID = id;
  }
  if (res.Resp.Result && res.Resp.Result->is_object()) {
    auto pend = res.Resp.Result->find("pending");
    const bool pending = pend != res.Resp.Result->end() && !pend->is_null();
    if ((res.Resp.OK || pending) && str(*res.Resp.Result, "role") == "owner") res.OwnerNote = true;
  }
  // The counter's last value is saved so later requests continue from it. Without a counter, the
  // profile's own value is kept.
  const std::uint64_t last = client->Counter ? client->Counter->Last() : p.Ctr;
  if (auto st = p.Keep(path, last, client->Session); !st) return keepPartial(st.error());
  if (res.Resp.OK && !refreshToken.empty()) {
    // A failure to save the refresh token doesn't fail the sign-up; the error is returned in
    // RefreshErr.
    if (auto st = KeepRefresh(path, refreshToken); !st) res.RefreshErr = st.error();
  }
  if (partial) *partial = res;
  return res;
}

}  // namespace orvane::cliprofile
