// How well the redactor finds secrets, and what it takes that isn't one.
//
// 1. Recall on a labelled corpus: secrets of every rule and every command-line, environment and
//    vendor form, each planted with a random body in several surroundings (a log line, a shell
//    line, JSON, YAML), must be gone after scrubbing. Ordinary diagnostic lines must come through
//    with nothing removed.
// 2. Real logs of this machine that no one here wrote (dpkg, apt, the journal when there is one):
//    the share of their text removed as secrets, printed beside every piece removed, so a false
//    positive shows.
//
// Prints figures; asserts nothing. Usage: redact_corpus [log files...] (defaults: dpkg and apt).
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "control/redact/redact.h"

namespace {

using namespace orvane;

struct Rng {
  std::uint64_t s = 0x5eed;
  std::uint32_t next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(s >> 33);
  }
  std::string from(std::string_view alphabet, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += alphabet[next() % alphabet.size()];
    return out;
  }
};

constexpr std::string_view kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kB64u = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
constexpr std::string_view kHex = "0123456789abcdef";
constexpr std::string_view kUpperNum = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::string_view kWordy = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!#%*";

// One planted secret: the text around it, and the secret itself, which must be gone.
struct Plant {
  std::string form;
  std::string text;
  std::string secret;
};

using Maker = std::function<Plant(Rng&)>;

std::vector<std::pair<std::string, Maker>> makers() {
  auto pw = [](Rng& r) { return r.from(kWordy, 10 + static_cast<int>(r.next() % 8)); };
  std::vector<std::pair<std::string, Maker>> m = {
      {"pem", [](Rng& r) {
         std::string body = r.from(kAlnum, 64) + "\n" + r.from(kAlnum, 64);
         return Plant{"", "-----BEGIN OPENSSH PRIVATE KEY-----\n" + body + "\n-----END OPENSSH PRIVATE KEY-----", body};
       }},
      {"pem cut off", [](Rng& r) {
         std::string body = r.from(kAlnum, 60);
         return Plant{"", "key=\"-----BEGIN EC PRIVATE KEY-----\\n" + body, body};
       }},
      {"authorization", [](Rng& r) {
         std::string v = r.from(kAlnum, 24);
         return Plant{"", "> Authorization: Basic " + v, v};
       }},
      {"cookie", [](Rng& r) {
         std::string v = r.from(kHex, 32);
         return Plant{"", "< Set-Cookie: sess=" + v + "; Path=/; HttpOnly", v};
       }},
      {"bearer", [](Rng& r) {
         std::string v = r.from(kB64u, 40);
         return Plant{"", "calling with bearer " + v, v};
       }},
      {"jwt", [](Rng& r) {
         std::string v = "eyJhbGciOiJSUzI1NiJ9." + r.from(kB64u, 40) + "." + r.from(kB64u, 43);
         return Plant{"", "id_hint " + v + " issued", v};
       }},
      {"github-token", [](Rng& r) { std::string v = "ghp_" + r.from(kAlnum, 36); return Plant{"", "git push using " + v, v}; }},
      {"aws-key", [](Rng& r) { std::string v = "AKIA" + r.from(kUpperNum, 16); return Plant{"", "aws key id " + v, v}; }},
      {"slack-token", [](Rng& r) { std::string v = "xoxb-" + r.from("0123456789", 12) + "-" + r.from(kAlnum, 24); return Plant{"", "slack " + v, v}; }},
      {"api-key", [](Rng& r) { std::string v = "sk-proj-" + r.from(kB64u, 48); return Plant{"", "OPENAI " + v, v}; }},
      {"url-password", [&pw](Rng& r) {
         std::string v = pw(r);
         for (char& c : v) if (c == '#' || c == '%') c = 'x';
         return Plant{"", "fetch https://deploy:" + v + "@git.example.com/repo.git failed", v};
       }},
      {"url-query", [](Rng& r) { std::string v = r.from(kAlnum, 20); return Plant{"", "GET https://api.example.com/v1/items?key=" + v + " 200", v}; }},
      {"sas", [](Rng& r) { std::string v = r.from(kB64u, 30); return Plant{"", "blob?sv=2022-11-02&sp=r&sig=" + v + "&se=2030", v}; }},
      {"invite-link", [](Rng& r) { std::string v = r.from(kAlnum, 16); return Plant{"", "join with orvane://invite?c=" + v, v}; }},
      {"secret-kv block", [](Rng& r) {
         std::string v = r.from(kAlnum, 30);
         return Plant{"", "db:\n  password: |\n    " + v + "\n  port: 5432", v};
       }},
      {"secret-kv quoted", [&pw](Rng& r) { std::string v = pw(r); return Plant{"", "{\"password\": \"" + v + "\"}", v}; }},
      {"secret-kv bare", [&pw](Rng& r) { std::string v = pw(r); return Plant{"", "login user=x password=" + v + " ok", v}; }},
      {"session", [](Rng& r) { std::string v = r.from(kHex, 24); return Plant{"", "resumed session_id=" + v, v}; }},
      {"passkey-id", [](Rng& r) { std::string v = r.from(kB64u, 22); return Plant{"", "credentialId: \"" + v + "\"", v}; }},
      {"enrol-code", [](Rng& r) {
         std::string v = r.from(kUpperNum, 4) + "-" + r.from(kUpperNum, 4) + "-" + r.from(kUpperNum, 4);
         v[0] = 'K';
         v[1] = '7';
         return Plant{"", "enrolling with " + v, v};
       }},
      {"high-entropy", [](Rng& r) { std::string v = r.from(kAlnum, 40); v[0] = 'Q'; v[1] = 'q'; v[2] = '7'; return Plant{"", "blob " + v + " stored", v}; }},
      // A secret key closing a longer name.
      {"env DB_PASSWORD", [&pw](Rng& r) { std::string v = pw(r); for (char& c : v) if (c == '#') c = 'q'; return Plant{"", "DB_PASSWORD=" + v, v}; }},
      {"env GITHUB_TOKEN", [](Rng& r) { std::string v = r.from(kAlnum, 20); return Plant{"", "export GITHUB_TOKEN=" + v, v}; }},
      {"yaml MY_API_KEY", [](Rng& r) { std::string v = r.from(kAlnum, 20); return Plant{"", "MY_API_KEY: \"" + v + "\"", v}; }},
      {"env AWS_SECRET_ACCESS_KEY", [](Rng& r) { std::string v = r.from(kAlnum, 40); return Plant{"", "AWS_SECRET_ACCESS_KEY=" + v, v}; }},
      {"json db_password", [&pw](Rng& r) { std::string v = pw(r); return Plant{"", "{\"db_password\":\"" + v + "\",\"port\":5432}", v}; }},
      {"properties", [](Rng& r) { std::string v = r.from(kAlnum, 14); return Plant{"", "spring.datasource.password=" + v, v}; }},
      // Command-line flags.
      {"--password x", [](Rng& r) { std::string v = r.from(kAlnum, 12); return Plant{"", "$ mysql -u app --password " + v + " -h db", v}; }},
      {"--password=x", [](Rng& r) { std::string v = r.from(kAlnum, 12); return Plant{"", "$ app --password=" + v, v}; }},
      {"--token x", [](Rng& r) { std::string v = r.from(kAlnum, 24); return Plant{"", "ran: agent --auth-token " + v + " --verbose", v}; }},
      {"mysql -pX", [](Rng& r) { std::string v = r.from(kAlnum, 12); return Plant{"", "mysqldump -uroot -p" + v + " app > a.sql", v}; }},
      {"sshpass -p", [](Rng& r) { std::string v = r.from(kAlnum, 12); return Plant{"", "sshpass -p '" + v + "' ssh admin@box", v}; }},
      {"redis-cli -a", [](Rng& r) { std::string v = r.from(kAlnum, 16); return Plant{"", "redis-cli -h cache -a " + v + " ping", v}; }},
      {"curl -u", [](Rng& r) { std::string v = r.from(kAlnum, 12); return Plant{"", "curl -sS -u deploy:" + v + " https://ci.example.com/api", v}; }},
      {"openssl -passin", [](Rng& r) { std::string v = r.from(kAlnum, 12); return Plant{"", "openssl pkcs12 -in c.p12 -passin pass:" + v, v}; }},
      {"docker login -p", [](Rng& r) { std::string v = r.from(kAlnum, 20); return Plant{"", "docker login -u ci -p " + v + " registry", v}; }},
  };
  // Every vendor form: a body of the published alphabet and length.
  struct V {
    const char* prefix;
    std::string_view alphabet;
    int len;
  };
  const V vendors[] = {
      {"glpat-", kB64u, 20}, {"gldt-", kB64u, 24}, {"glrt-", kB64u, 24}, {"glptt-", kHex, 40},
      {"GR1348941", kB64u, 20}, {"ATBB", kAlnum, 32}, {"ATATT3", kB64u, 180}, {"npm_", kAlnum, 36},
      {"pypi-AgEIcHlwaS5vcmc", kB64u, 60}, {"rubygems_", kHex, 48}, {"dckr_pat_", kB64u, 27},
      {"xapp-1-", kAlnum, 40}, {"SK", kHex, 32}, {"key-", kHex, 32}, {"sk_live_", kAlnum, 24},
      {"rk_live_", kAlnum, 24}, {"whsec_", kAlnum, 32}, {"sq0atp-", kB64u, 22}, {"shpat_", kHex, 32},
      {"AIza", kB64u, 35}, {"GOCSPX-", kB64u, 28}, {"ya29.", kB64u, 60}, {"dop_v1_", kHex, 64},
      {"hvs.", kB64u, 90}, {"dapi", kHex, 32}, {"pul-", kHex, 40}, {"nfp_", kAlnum, 36},
      {"sbp_", kHex, 40}, {"dp.pt.", kAlnum, 43}, {"pscale_tkn_", kAlnum, 43}, {"HRKU-", kB64u, 60},
      {"NRAK-", kUpperNum, 27}, {"sntryu_", kHex, 64}, {"glsa_", kAlnum, 32}, {"lin_api_", kAlnum, 40},
      {"figd_", kB64u, 40}, {"hf_", kAlnum, 34}, {"ntn_", kAlnum, 46}, {"bkua_", kHex, 40},
      {"gsk_", kAlnum, 52}, {"r8_", kAlnum, 37}, {"pplx-", kAlnum, 48},
  };
  for (const V& v : vendors) {
    m.emplace_back(std::string("vendor ") + v.prefix, [v](Rng& r) {
      std::string t = v.prefix + r.from(v.alphabet, v.len);
      return Plant{"", "using token " + t + " for upload", t};
    });
  }
  m.emplace_back("vendor SG.", [](Rng& r) {
    std::string t = "SG." + r.from(kB64u, 22) + "." + r.from(kB64u, 43);
    return Plant{"", "SENDGRID " + t, t};
  });
  m.emplace_back("vendor slack webhook", [](Rng& r) {
    std::string t = "https://hooks.slack.com/services/T" + r.from(kUpperNum, 8) + "/B" +
                    r.from(kUpperNum, 8) + "/" + r.from(kAlnum, 24);
    return Plant{"", "posting to " + t, t};
  });
  m.emplace_back("vendor age", [](Rng& r) {
    std::string t = "AGE-SECRET-KEY-1" + r.from("QPZRY9X8GF2TVDW0S3JN54KHCE6MUA7L", 58);
    return Plant{"", t, t};
  });
  return m;
}

// Surroundings a planted line is found in.
const char* kSurroundings[] = {
    "%s",
    "Dec 14 10:00:01 box app[1234]: %s",
    "2026-12-15T10:00:01Z level=info msg=\"step\" detail: %s",
    "  - %s",
    "+ %s",
};

// Ordinary diagnostic lines: nothing in them is a secret.
const char* kOrdinary[] = {
    "Dec 14 10:00:01 box systemd[1]: Started Daily apt download activities.",
    "level=info msg=\"handshake done\" version=1.4.2 go=go1.22.5 pid=1234",
    "panic: runtime error: index out of range [3] with length 3 at fmt.Println (main.go:42)",
    "Setting up libsecret-1-0:amd64 (0.20.5-3) ...",
    "Preparing to unpack .../libpam-modules_1.5.2-6_amd64.deb ...",
    "status installed gnupg-agent:all 2.2.40-1.1",
    "PASSWORD_MIN_LENGTH=12 PASSWORD_MAX_AGE=90",
    "token_count=5 max_tokens=100 tokens_used=42",
    "db_password_file=/run/secrets/db",
    "mkdir -p /var/lib/orvane && ssh -p 2222 box",
    "docker run -p 8080:80 -v /srv:/srv nginx",
    "curl -sS -u deploy https://api.github.com/user",
    "mysql -p -h db app",
    "app --password-file /run/pw --verbose",
    "npm_config_cache=/tmp/npm npm ci --no-audit",
    "SKU 42 in stock; skills: go, c++",
    "a key-value store with 3 replicas",
    "the key was rotated; the new token is in the vault",
    "Commandline: apt-get install -y libre2-dev libgtest-dev",
    "E: Unable to locate package secret-tool",
    "kernel: [    1.234567] usb 1-1: new high-speed USB device number 2 using xhci_hcd",
    "Password authentication is disabled for this host.",
    "sshd[912]: Accepted publickey for root from 10.0.0.5 port 52144 ssh2",
    "WARNING: apt does not have a stable CLI interface. Use with caution in scripts.",
};

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The pieces of original that became markers in scrubbed, where scrubbed is original with some
// pieces replaced by "[removed:rule]" (nothing else changes when every kind is unmasked).
std::vector<std::pair<std::string, std::string>> removedPieces(std::string_view original,
                                                               std::string_view scrubbed) {
  static const RE2 marker(R"(\[removed:([a-z_-]+)\])");
  std::vector<std::pair<std::string, std::string>> out;
  re2::StringPiece in(scrubbed.data(), scrubbed.size()), m[2];
  std::size_t spos = 0, opos = 0;
  while (spos < scrubbed.size() && marker.Match(in, spos, scrubbed.size(), RE2::UNANCHORED, m, 2)) {
    std::size_t mb = m[0].data() - scrubbed.data();
    opos += mb - spos;  // the text before the marker is kept as it was
    std::size_t nextEnd = mb + m[0].size();
    // The kept text after the marker, up to the next marker, ends the removed piece.
    re2::StringPiece rest[1];
    std::size_t keptEnd = scrubbed.size();
    if (marker.Match(in, nextEnd, scrubbed.size(), RE2::UNANCHORED, rest, 1))
      keptEnd = rest[0].data() - scrubbed.data();
    std::string_view kept = scrubbed.substr(nextEnd, std::min<std::size_t>(keptEnd - nextEnd, 24));
    std::size_t found = kept.empty() ? original.size() : original.find(kept, opos);
    if (found == std::string_view::npos) found = original.size();
    out.emplace_back(std::string(m[1].data(), m[1].size()), std::string(original.substr(opos, found - opos)));
    opos = found;
    spos = nextEnd;
  }
  return out;
}

void realLog(const std::string& name, const std::string& text) {
  if (text.empty()) {
    std::printf("\n%s: not readable or empty, skipped\n", name.c_str());
    return;
  }
  redact::Options all;
  all.Unmask = {redact::kKinds.begin(), redact::kKinds.end()};
  std::size_t removedBytes = 0, lines = 0;
  std::map<std::string, int> byRule;
  std::vector<std::string> shown;
  std::istringstream in(text);
  std::string line;
  auto r = redact::New(all);
  while (std::getline(in, line)) {
    ++lines;
    std::string out = r.String(line);
    if (out == line) continue;
    for (auto& [rule, piece] : removedPieces(line, out)) {
      removedBytes += piece.size();
      ++byRule[rule];
      if (shown.size() < 40) shown.push_back("  " + rule + ": \"" + piece + "\"   in: " + line.substr(0, 140));
    }
  }
  std::printf("\n%s: %zu lines, %zu bytes; removed as secrets: %zu bytes (%.4f %%)\n", name.c_str(),
              lines, text.size(), removedBytes, 100.0 * removedBytes / text.size());
  for (auto& [rule, n] : byRule) std::printf("  %s: %d\n", rule.c_str(), n);
  if (!shown.empty()) std::printf("what was removed (first %zu):\n", shown.size());
  for (auto& s : shown) std::printf("%s\n", s.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // 1. Recall on planted secrets.
  Rng rng;
  int planted = 0, found = 0;
  std::map<std::string, std::pair<int, int>> byForm;  // form -> (found, planted)
  std::vector<std::string> missed;
  for (auto& [form, make] : makers()) {
    for (const char* around : kSurroundings) {
      for (int k = 0; k < 4; ++k) {
        Plant p = make(rng);
        char buf[4096];
        std::snprintf(buf, sizeof buf, around, p.text.c_str());
        auto r = redact::New({});
        std::string out = r.String(buf);
        bool gone = out.find(p.secret) == std::string::npos;
        ++planted;
        ++byForm[form].second;
        if (gone) {
          ++found;
          ++byForm[form].first;
        } else if (missed.size() < 30) {
          missed.push_back(form + ": " + buf + "\n    -> " + out);
        }
      }
    }
  }
  std::printf("planted secrets: %d of %d removed, recall %.2f %% (%zu forms)\n", found, planted,
              100.0 * found / planted, byForm.size());
  for (auto& [form, n] : byForm)
    if (n.first != n.second) std::printf("  %s: %d of %d\n", form.c_str(), n.first, n.second);
  for (auto& m : missed) std::printf("  missed %s\n", m.c_str());

  int kept = 0, total = 0;
  std::size_t fpBytes = 0, ordinaryBytes = 0;
  for (const char* line : kOrdinary) {
    redact::Options all;
    all.Unmask = {redact::kKinds.begin(), redact::kKinds.end()};
    auto r = redact::New(all);
    std::string out = r.String(line);
    ++total;
    ordinaryBytes += std::string_view(line).size();
    if (out == line) {
      ++kept;
      continue;
    }
    for (auto& [rule, piece] : removedPieces(line, out)) {
      fpBytes += piece.size();
      std::printf("  ordinary text removed as %s: \"%s\" in: %s\n", rule.c_str(), piece.c_str(), line);
    }
  }
  std::printf("ordinary lines kept whole: %d of %d; removed from them: %zu of %zu bytes\n", kept,
              total, fpBytes, ordinaryBytes);

  // 2. Real logs of this machine.
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) files.push_back(argv[i]);
  if (files.empty())
    files = {"/var/log/dpkg.log", "/var/log/apt/history.log", "/var/log/apt/term.log"};
  for (const auto& f : files) realLog(f, slurp(f));
  return 0;
}
