/*
 * Builds and reads the JSON texts of WebAuthn ceremonies. ClientData writes the client data bytes
 * by hand so signatures over their hash are reproducible. RegistrationJSON and AssertionJSON fill
 * ordered JSON objects with base64url fields in the shape control receives. CredentialID reads the
 * id back out of either shape, AllowList turns a profile's pinned id into an allow list, and
 * Pinned turns errors of pinned assertions into the one error identity callers test for.
 */
#include "control/signin/passkey.h"

#include "control/base/encoding.h"
#include "control/base/json.h"

namespace orvane::signin {

std::string ClientData(std::string_view type, std::string_view challenge,
                       std::string_view origin) {
  // Written by hand so the key order and the bytes are exactly these.
  std::string out = "{\"challenge\":";
  // The challenge bytes go in base64url-encoded, as WebAuthn client data carries them.
  base::json::AppendString(out, base::Base64URLEncode(challenge));
  out += ",\"crossOrigin\":false,\"origin\":";
  base::json::AppendString(out, origin);
  out += ",\"type\":";
  base::json::AppendString(out, type);
  out += "}";
  return out;
}

std::string RegistrationJSON(std::string_view credentialId, std::string_view clientDataJSON,
                             std::string_view attestationObject,
                             const std::vector<std::string>& transports) {
  base::json::Ordered response = base::json::Ordered::object();
  response["attestationObject"] = base::Base64URLEncode(attestationObject);
  response["clientDataJSON"] = base::Base64URLEncode(clientDataJSON);
  base::json::Ordered list = base::json::Ordered::array();
  // An empty transports list still yields ["internal"], so the field is never an empty array.
  if (transports.empty()) {
    list.push_back("internal");
  } else {
    for (const auto& t : transports) list.push_back(t);
  }
  response["transports"] = std::move(list);
  base::json::Ordered out = base::json::Ordered::object();
  // id and rawId carry the same base64url text of the id bytes.
  std::string id = base::Base64URLEncode(credentialId);
  out["id"] = id;
  out["rawId"] = id;
  out["response"] = std::move(response);
  out["type"] = "public-key";
  return base::json::Marshal(out);
}

std::string AssertionJSON(std::string_view credentialId, std::string_view clientDataJSON,
                          std::string_view authenticatorData, std::string_view signature,
                          std::string_view userHandle) {
  base::json::Ordered response = base::json::Ordered::object();
  response["authenticatorData"] = base::Base64URLEncode(authenticatorData);
  response["clientDataJSON"] = base::Base64URLEncode(clientDataJSON);
  response["signature"] = base::Base64URLEncode(signature);
  // An empty handle leaves the key out entirely rather than sending an empty string.
  if (!userHandle.empty()) response["userHandle"] = base::Base64URLEncode(userHandle);
  base::json::Ordered out = base::json::Ordered::object();
  std::string id = base::Base64URLEncode(credentialId);
  out["id"] = id;
  out["rawId"] = id;
  out["response"] = std::move(response);
  out["type"] = "public-key";
  return base::json::Marshal(out);
}

std::string CredentialID(std::string_view json) {
  auto parsed = base::json::Parse(json);
  if (!parsed || !parsed->is_object()) return {};
  // A missing key and a non-string value both read as empty, so a non-string rawId falls back to
  // id.
  auto text = [&](const char* key) -> std::string {
    auto it = parsed->find(key);
    if (it == parsed->end() || !it->is_string()) return {};
    return it->get<std::string>();
  };
  std::string id = text("rawId");
  if (id.empty()) id = text("id");
  auto bytes = base::Base64URLDecode(id);
  // A decode failure and a decode to zero bytes both give empty, so callers need only test
  // empty().
  if (!bytes || bytes->empty()) return {};
  return *bytes;
}

std::vector<std::string> AllowList(std::string_view pinnedPasskeyId) {
  // An empty pinned id means no restriction: the empty allow list lets any discoverable credential
  // answer.
  if (pinnedPasskeyId.empty()) return {};
  return {std::string(pinnedPasskeyId)};
}

base::Error Pinned(std::string_view org, const base::Error& cause) {
  // Cancellation passes through unchanged, so a closed prompt isn't reported as an unanswering
  // pinned passkey.
  if (base::Is(cause, ErrCancelled)) return cause;
  // One error chain keeps one identity: the pinned-passkey one, which callers branch on; the
  // cause's text stays in the message.
  return base::WrapAs(ErrPinnedPasskey.Message() + " for " + std::string(org) + " (" +
                          cause.Message() +
                          "): if you removed or replaced it, sign in with `orvane login "
                          "--any-passkey` to pick another and keep it",
                      ErrPinnedPasskey);
}

}  // namespace orvane::signin
