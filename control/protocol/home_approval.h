// A record about the approval of a key by its home org, as one org's control plane tells
// another: checked field by field before anything acts on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "control/base/json.h"
#include "control/base/result.h"
#include "control/protocol/keys.h"

namespace orvane::protocol {

inline const base::Error ErrHomeApproval =
    base::Error::Sentinel("protocol: malformed home approval");

struct HomeApprovalKey {
  std::string Kid;
  std::string Alg;  // left out when empty
  std::string Pub;  // base64url, left out when empty

  base::Result<protocol::PublicKey> PublicKey() const;
  bool operator==(const HomeApprovalKey&) const = default;
};

struct HomeApprovalSSO {
  std::string Iss;
  std::string ClientID;
  bool operator==(const HomeApprovalSSO&) const = default;
};

struct HomeApprovalPolicy {
  std::string SessionLength;
  std::string WriteWindow;
  std::string WriteWindowBrowser;
  std::vector<std::string> Ask;
  std::vector<HomeApprovalSSO> SSO;
  std::string SSOMaxAuthAge;
  bool operator==(const HomeApprovalPolicy&) const = default;
};

struct HomeApproval {
  std::int64_t PV = 0;
  std::string Home;
  std::string Aud;
  std::string Req;  // a body hash in base64url; left out when empty
  std::string Sub;
  HomeApprovalKey Key;
  std::string KeyKind;  // left out when empty
  std::string Kind;
  std::string Status;
  std::string By;  // left out when empty
  std::int64_t Rev = 0;
  std::int64_t Iat = 0;       // Unix milliseconds
  std::int64_t NotAfter = 0;  // Unix milliseconds
  std::optional<HomeApprovalPolicy> Policy;

  // ErrHomeApproval with the first reason found.
  base::Status Validate() const;
  bool operator==(const HomeApproval&) const = default;
};

base::json::Value ToJSON(const HomeApproval& a);
base::Result<HomeApproval> HomeApprovalFromJSON(const base::json::Value& v);

}  // namespace orvane::protocol
