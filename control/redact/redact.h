// The redactor: removes secrets from diagnostic text and replaces identifying names (hosts,
// addresses, users, orgs, MAC addresses) with stable tokens such as host-1, so a report still
// shows that two lines name the same machine without showing which one.
//
// One Redactor is made per report; it keeps its token numbering and its counts across every
// call. Secrets are always removed; identifiers are masked unless their kind is unmasked.
// A Redactor is used by one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "control/base/json.h"
#include "control/base/result.h"

namespace orvane::redact {

struct Addr;  // a parsed IP address (redact.cpp)
class Redactor;

namespace detail {
// Makes every pass of r read the whole text instead of only the lines a quick search finds it
// can match on: the plain form the quick one must always agree with (tests and benchmarks).
void ScanWholeText(Redactor& r);
// While into is set, adds the CPU time each pass of r takes (nanoseconds, by the pass's name) to
// *into, so a benchmark can show where the time goes. A pass run on an escaped string's inside
// counts towards the escaped strings pass. nullptr stops it.
void TimePasses(Redactor& r, std::map<std::string, double>* into);
}  // namespace detail

enum class Kind { kHost, kIP, kUser, kOrg, kMac };

// Every kind, in the order reports list them.
inline constexpr std::array<Kind, 5> kKinds = {Kind::kHost, Kind::kIP, Kind::kUser, Kind::kOrg,
                                               Kind::kMac};

std::string_view KindName(Kind k);

// "host, ip" -> {host, ip}: trimmed, lower-cased, empty parts skipped, duplicates dropped.
base::Result<std::vector<Kind>> ParseKinds(std::string_view text);

// An IP network such as 100.64.0.0/10 or fd7a:115c::/48.
struct Prefix {
  bool v4 = true;
  std::array<std::uint8_t, 16> addr{};  // v4 uses the first 4 bytes
  int bits = 0;
};
base::Result<Prefix> ParsePrefix(std::string_view text);

struct Options {
  std::vector<Kind> Unmask;                          // kinds left visible
  std::map<Kind, std::vector<std::string>> Known;    // names known to be this admin's
  std::vector<Prefix> Networks;                      // always masked (the org's overlay)
};

struct Summary {
  std::map<std::string, int> Removed;               // rule name -> count
  std::vector<std::pair<std::string, int>> Masked;  // every kind, in kKinds order
  std::vector<std::string> Unmasked;                // in kKinds order

  // {"masked":{...},"removed":{...},"unmasked":[...]}
  base::json::Value ToJSON() const;
};

class Redactor {
 public:
  explicit Redactor(const Options& opts);

  // Secrets removed, then identifiers masked.
  std::string String(std::string_view text);
  // One value whose key is known ("password", "hostname", ...).
  std::string Field(std::string_view key, std::string_view value);
  // A decoded JSON tree: keys run through String, text values through Field.
  base::json::Value Any(const base::json::Value& v);
  // Tokens already in text (host-7) are never handed out again.
  void Reserve(std::string_view text);
  redact::Summary Summary() const;

  bool Unmasked(Kind k) const { return unmask_[static_cast<int>(k)]; }

 private:
  std::string secrets(std::string_view text, int depth);
  std::string identifiers(std::string text);
  std::string mask(Kind kind, std::string_view found, const std::string& key);
  std::string maskIdent(Kind kind, std::string_view value);
  std::string marker(std::string_view rule);
  bool maskableIP(const Addr& a) const;

  std::array<bool, 5> unmask_{};
  std::vector<std::pair<Kind, std::string>> known_;  // longest name first
  std::vector<Prefix> overlay_;
  std::array<std::unordered_map<std::string, std::string>, 5> tokens_;  // only looked up
  std::array<int, 5> next_{};
  std::map<std::string, int> removed_;
  std::array<int, 5> masked_{};
  bool full_ = false;  // every pass reads the whole text (see detail::ScanWholeText)
  std::map<std::string, double>* times_ = nullptr;  // see detail::TimePasses
  int timing_ = 0;  // passes being timed just now: nested ones count towards the outer one

  friend void detail::ScanWholeText(Redactor& r);
  friend void detail::TimePasses(Redactor& r, std::map<std::string, double>* into);
  friend class PassClock;
};

Redactor New(const Options& opts);

// "[removed:...]" or a token such as host-3: never masked again.
bool IsMarker(std::string_view v);

}  // namespace orvane::redact
