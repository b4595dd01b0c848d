// Rules for the names orgs give themselves, registry handles, and the name view of a trust
// document. A name that could pass for another org's, for the product's, or for the verified
// mark is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/base/result.h"
#include "control/protocol/keys.h"
#include "control/protocol/trust.h"

namespace orvane::protocol {

inline const base::Error ErrDisplayName = base::Error::Sentinel("trust: display_name refused");

// Every refusal is ErrDisplayName with the reason. own: the name belongs to the org's own
// registry-checked handle, which may use the registry's name.
base::Status validDisplayName(std::string_view name, bool own);

// The name checked for the org with this handle (own when the handle is the product's).
base::Status DisplayNameOK(std::string_view name, std::string_view handle);

// 1 to 63 bytes of a-z, 0-9 and "-", not beginning or ending with "-".
bool ValidHandle(std::string_view handle);

// The registry's record of an org, as far as naming needs it.
struct OrgRegistryState {
  std::string Org;
  std::string Handle;
  std::string DisplayName;
  protocol::PublicKey OwnerKey;
  bool Broken = false;
};

struct TrustNameView {
  std::string Handle;
  std::string FQDN;
  bool Verified = false;
  std::string DisplayName;
  bool NamedByOwner = false;
  std::vector<std::string> Warnings;
  bool operator==(const TrustNameView&) const = default;
};

TrustNameView TrustName(const std::optional<OrgRegistryState>& registry, const TrustDoc& doc);

namespace detail {
// The look-alike skeleton: lower case, look-alikes mapped, letters and digits only.
std::string nameSkeleton(std::string_view name);
}  // namespace detail

}  // namespace orvane::protocol
