// Owner approvals: what an "anchor-use" approval asks the Owner's passkey to vouch for, shown
// as words and fields, and the challenge the passkey signs. The rule throughout: nothing is
// signed that the user wasn't shown, so the same words are derived when showing and again,
// from a fresh copy of the approval, just before signing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/adminclient/client.h"
#include "control/base/context.h"
#include "control/base/json.h"
#include "control/base/result.h"
#include "control/base/time.h"
#include "control/registry/statement.h"

namespace orvane::approvalprompt {

// An approval as control describes it.
struct OwnerApproval {
  std::string ID;
  std::string Org;  // the org id
  std::string Kind;
  std::vector<std::string> Hashes;  // body hashes (base64url SHA-256 of each body)
  std::string NotAfter;             // RFC 3339 as control wrote it
  std::string Assertion;            // bytes; empty when none

  bool Covers(std::string_view hash) const;
  // NotAfter to the second in the offset it carries ("Z" for UTC).
  std::string Expiry() const;

  static base::Result<OwnerApproval> FromJSON(const base::json::Value& v);
};

// The subject of an anchor-use row: why, what, and the purpose-specific detail.
struct View {
  std::string Purpose;
  OwnerApproval Approval;
  std::string Detail;  // raw JSON ("" when absent)
};

// One thing the anchor will sign.
struct Body {
  std::string What;
  std::string Bytes;
};

struct Field {
  std::string Key;
  std::string Value;
  bool operator==(const Field&) const = default;
};

// The body read as a registry statement with a type and a payload; nullopt otherwise.
std::optional<registry::Statement> StatementOf(std::string_view body);

// A row's subject: JSON as it stands, or a JSON string holding its base64 encoding.
base::Result<std::string> SubjectJSON(const base::json::Value& subject);

// The pending Owner approval `id` in an `approval list` result, for `orgID`, still open at
// `now`.
base::Result<View> Pending(std::string_view listJSON, std::string_view orgID,
                           std::string_view id, base::TimePoint now);

// What the anchor signs for this view, in order.
base::Result<std::vector<Body>> Bodies(const View& v);

// The text that the passkey prompt carries and that is compared before signing.
base::Result<std::string> Words(const View& v, const std::vector<Body>& bodies);

// SHA-256 (32 bytes) over the length-prefixed approval transcript.
std::string ApprovalChallenge(const OwnerApproval& a);

// The kind shown beside a body: its statement type, else the org-retire op, else "".
std::string KindOf(std::string_view purpose, std::string_view body);

// A body's contents as key/value lines.
std::vector<Field> FieldsOf(std::string_view body);

// A text of more than 96 code points as its first 24 and "…(N chars)".
std::string Cut(std::string_view s);

// Fetches the approval list afresh (`approval list`, no prover).
using ListFunc =
    std::function<base::Result<adminclient::Response>(const base::Context&)>;

// Steps that end in the Owner's assertion: a prover must exist; the approval is fetched
// afresh, found pending, its words made, and the prover is handed a ticket holding only the
// challenge and the words. Gives the assertion JSON.
base::Result<std::string> Assert(const base::Context& ctx, const adminclient::Prover& prover,
                                 const ListFunc& list, std::string_view orgID,
                                 std::string_view id, base::TimePoint now);

inline const base::Error ErrNoProver = base::Error::Sentinel(
    "missing --assertion: this profile has no passkey to approve with (orvane login on the "
    "Owner's machine)");

}  // namespace orvane::approvalprompt
