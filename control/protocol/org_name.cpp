/*
 * Reads an org's display name from signed data on the control plane and returns empty text on any
 * failure. OrgName fetches the discovery document. For each trust entry naming the org, it pins
 * that entry's anchor key id and verifies the whole discovery against it. OrgNameFromTrust
 * evaluates one trust document in the same way, and FetchOrgName first fetches that document under
 * an escaped path. Each function accepts a name only after the org and the controller id match the
 * verified result.
 */
#include "control/protocol/org_name.h"

#include <fmt/format.h>

#include <optional>

#include "control/protocol/display_name.h"
#include "control/protocol/envelope.h"
#include "control/protocol/trust.h"

namespace orvane::protocol {

namespace detail {

// Works byte by byte, so a multi-byte UTF-8 character becomes one %XX per byte. Letters, digits
// and the listed punctuation pass through; everything else, including '/' and '%', is escaped in
// upper-case hex. For example, "a/b c" becomes "a%2Fb%20c", so the org stays a single path
// segment.
std::string pathEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("-_.~$&+,:;=@").find(static_cast<char>(c)) !=
                    std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace detail

namespace {

std::string trimSlash(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

// The body of a 200 answer of at most 4 MiB, or nothing.
std::optional<std::string> fetch(const base::Context& ctx, base::http::Client* client,
                                 std::string url) {
  // A null client falls back to base::http::Do. Any failed response or non-200 status becomes
  // nullopt, so callers never see a reason.
  base::http::Request req;
  req.URL = std::move(url);
  req.Timeout = kOrgNameTimeout;
  req.MaxBody = kEnvelopeLimit;
  // Plain http only to this computer: what a name is shown from must not be swapped on the way.
  req.Sensitive = true;
  auto resp = client != nullptr ? client->Do(ctx, req) : base::http::Do(ctx, req);
  if (!resp || resp->Status != 200) return std::nullopt;
  return std::move(resp->Body);
}

}  // namespace

std::string OrgName(const base::Context& ctx, base::http::Client* client, std::string_view apiURL,
                    std::string_view controllerID, std::string_view org, base::TimePoint now) {
  auto body = fetch(ctx, client, trimSlash(apiURL) + "/.well-known/orvane");
  if (!body) return "";
  // Parsing the envelope and discovery body here only finds the trust entries; the signature is
  // checked by VerifyDiscovery below on the same raw bytes.
  auto env = ParseEnvelope(*body, kEnvelopeLimit);
  if (!env) return "";
  auto inner = env->Body();
  if (!inner) return "";
  auto disc = ParseDiscoveryBody(*inner);
  if (!disc) return "";
  for (const auto& entry : disc->Trust) {
    auto parsed = ParseTrustDoc(entry);
    if (!parsed || parsed->Doc.Org != org) continue;
    TrustState state;
    state.Org = std::string(org);
    state.PinnedAnchor = parsed->Doc.Anchor.Kid;
    // Verifies the whole discovery from the raw bytes against a state pinned to this entry's
    // anchor. If it fails, the next entry for the same org is tried.
    auto verified = VerifyDiscovery(*body, now, state);
    if (!verified) continue;
    // Org and controller are compared again on the verified result, so only verified values decide
    // the answer.
    if (verified->Doc.Org != org || verified->State.Org != org ||
        verified->Disc.Controller.ID != controllerID)
      continue;
    // With no registry state, TrustName shows only a display name that passes its own rules; a
    // refused name comes back empty, which callers treat as failure.
    return TrustName(std::nullopt, verified->Doc).DisplayName;
  }
  return "";
}

std::string OrgNameFromTrust(std::string_view raw, std::string_view controllerID,
                             std::string_view org, base::TimePoint now) {
  auto parsed = ParseTrustDoc(raw);
  if (!parsed || parsed->Doc.Org != org) return "";
  TrustState state;
  state.Org = std::string(org);
  state.PinnedAnchor = parsed->Doc.Anchor.Kid;
  // Evaluate checks the document against the pinned state at time now; its Next state must still
  // name the same org.
  auto ev = state.Evaluate(raw, now);
  if (!ev || ev->Next.Org != org || ev->Doc.Controller.ID != controllerID) return "";
  return TrustName(std::nullopt, ev->Doc).DisplayName;
}

std::string FetchOrgName(const base::Context& ctx, base::http::Client* client,
                         std::string_view apiURL, std::string_view controllerID,
                         std::string_view org, base::TimePoint now) {
  // The org is escaped so that slashes or other reserved bytes in it cannot reach another path.
  auto body =
      fetch(ctx, client, trimSlash(apiURL) + "/v1/admin/trust/" + detail::pathEscape(org));
  if (!body) return "";
  return OrgNameFromTrust(*body, controllerID, org, now);
}

}  // namespace orvane::protocol
