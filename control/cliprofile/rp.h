// The relying party of a profile's passkey ceremonies: a domain that is the controller's host
// or a parent of it, never at or above a public suffix, with an https origin on it.
#pragma once

#include <string>

#include "control/base/error.h"
#include "control/base/result.h"

namespace orvane::cliprofile {

inline const base::Error ErrRP = base::Error::Sentinel("cliprofile: passkey relying party");

struct RP {
  std::string ID;      // the rpId, a domain
  std::string Origin;  // the origin a ceremony names in its client data
  std::string Name;    // shown by the authenticator
  bool operator==(const RP&) const = default;
};

class Profile;

// The relying-party rules for a controller API and the profile's rp_id / rp_origin (either may
// be empty). Every failure wraps ErrRP.
base::Result<RP> CheckRP(const std::string& api, const std::string& rpID,
                         const std::string& rpOrigin);

// Whether two admin API base URLs name the same API: scheme and host equal ignoring letter
// case, paths equal after one trailing "/" is dropped; texts identical when either doesn't
// parse.
bool SameAPI(const std::string& a, const std::string& b);

}  // namespace orvane::cliprofile
