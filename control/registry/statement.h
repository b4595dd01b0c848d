// The registry's signed statements: an envelope carrying one statement and the signatures of
// its signers, each in a role. Parsing checks the form; which signatures count is the caller's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/base/result.h"

namespace orvane::registry {

inline const base::Error ErrNotStatement =
    base::Error::Sentinel("registry: not a registry statement envelope");
inline const base::Error ErrBodyNotBase64 = base::Error::Sentinel("registry: body isn't base64url");

struct Sig {
  std::string Kid;
  std::string Alg;
  std::string Role;
  std::string S;  // base64url
  bool operator==(const Sig&) const = default;
};

struct StatementEnvelope {
  std::int64_t TV = 1;
  std::string P = "registry";
  std::string B;  // the statement, base64url
  std::vector<Sig> Sigs;

  // Compact JSON, keys in the order tv, p, b, sigs.
  std::string Marshal() const;
  bool operator==(const StatementEnvelope&) const = default;
};

struct Statement {
  std::int64_t PV = 0;
  std::string Type;
  std::string Org;
  std::int64_t OSeq = 0;
  std::optional<std::string> OPrev;
  std::int64_t Ts = 0;
  std::string Payload;  // raw JSON as it stands in the body
  bool operator==(const Statement&) const = default;
};

struct Parsed {
  StatementEnvelope Env;
  std::string Body;  // the statement's bytes
  Statement St;
  std::string Hash;  // Hash(Body)
};

// Strict JSON (4 MiB) for the envelope and the body alike.
base::Result<Parsed> ParseStatement(std::string_view raw);

// SHA-256 of the bytes in base64url.
std::string Hash(std::string_view body);

}  // namespace orvane::registry
