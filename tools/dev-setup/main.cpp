// Prepares a development sign-in for `make run`: a profile with a software device key for the
// stand-in's demo org, a passkey in the development authenticator, and the stand-in seed file
// that enrols both. Run again on every start: it keeps what exists and points the profile at
// the stand-in's current address.
//
//   orvane-dev-setup --dir DIR --api URL [--key software|tpm] [--org demo|fleet]
//                    [--passkey dev|tpm] [--more-orgs]
//
// --org picks the seeded org the sign-in opens on: "demo" (five devices, the default) or "fleet"
// (sixty devices in every state and kind); the person owns both.
//
// --more-orgs gives the person roles in the stand-in's other demo orgs too, with the org it
// opens on as home: three worked in, one gained after this sign-in (`session add` brings it in),
// one being deleted and one only an SSO sign-in opens.
//
// With --key tpm (the default of the run command) the device key is held by the TPM named by
// the environment (TPM2OPENSSL_TCTI or /dev/tpmrm0), as the console's own sign-ins are; a
// software key can read but has no passkey step-up. Writes DIR/profiles/<org>.json,
// DIR/authenticator.json and DIR/seed.json (all owner-only).
//
// With --passkey tpm the passkey is this computer's instead (held by the same TPM): made once,
// its PIN typed on the terminal, and the console asks that PIN in its window at every step-up.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/files.h"
#include "control/base/json.h"
#include "control/base/time.h"
#include "control/cliprofile/key.h"
#include "control/cliprofile/login.h"
#include "control/cliprofile/profile.h"
#include "control/protocol/envelope.h"
#include "control/protocol/keys.h"
#include "control/signin/dev_authenticator.h"
#include "control/signin/tpm_platform.h"
#include "control/signin/webauthn_verify.h"

namespace fs = std::filesystem;
using namespace orvane;

namespace {

constexpr const char* kRPID = "localhost";
constexpr const char* kOrigin = "https://localhost";
constexpr const char* kUser = "usr_demo";

int fail(const std::string& what) {
  std::fprintf(stderr, "orvane-dev-setup: %s\n", what.c_str());
  return 1;
}

base::Status writeSecret(const fs::path& p, const std::string& data) {
  return base::files::WriteFileAtomic(p.string(), data);
}

// Asks on the terminal, without echo: this computer's passkey's PIN.
base::Result<std::string> terminalPin(std::string_view need) {
  int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return base::Error("this computer's passkey needs its PIN typed on a terminal");
  std::string prompt = "run: " + std::string(need) + ": ";
  (void)!::write(fd, prompt.data(), prompt.size());
  termios old{};
  const bool tty = ::tcgetattr(fd, &old) == 0;
  if (tty) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(fd, TCSANOW, &quiet);
  }
  std::string pin;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') pin.push_back(c);
  if (tty) ::tcsetattr(fd, TCSANOW, &old);
  (void)!::write(fd, "\n", 1);
  ::close(fd);
  return pin;
}

// The registered passkey kept at path, when the authenticator still holds it.
bool stillHeld(const base::json::Value& cred, const std::vector<signin::HeldCredential>& held) {
  if (!cred.is_object() || !cred.contains("credential_id")) return false;
  auto id = base::Base64URLDecode(cred["credential_id"].get<std::string>());
  if (!id) return false;
  for (const auto& h : held)
    if (h.ID == *id) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir, api, keyKind = "software", org = "demo", passkey = "dev";
  bool moreOrgs = false;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--more-orgs") {
      moreOrgs = true;
      continue;
    }
    if (i + 1 >= argc) break;
    if (flag == "--dir") dir = argv[++i];
    else if (flag == "--api") api = argv[++i];
    else if (flag == "--key") keyKind = argv[++i];
    else if (flag == "--org") org = argv[++i];
    else if (flag == "--passkey") passkey = argv[++i];
  }
  if (passkey != "dev" && passkey != "tpm") return fail("--passkey is dev or tpm");
  // Only the stand-in's seeded orgs; the name also makes the profile's file name.
  if (org != "demo" && org != "fleet") return fail("--org is demo or fleet");
  if (dir.empty() || api.empty()) return fail("usage: orvane-dev-setup --dir DIR --api URL");
  std::error_code ec;
  fs::create_directories(fs::path(dir) / "profiles", ec);
  ::chmod(dir.c_str(), 0700);
  ::chmod((fs::path(dir) / "profiles").c_str(), 0700);

  // The profile: made once, then only its address follows the stand-in.
  fs::path profilePath = fs::path(dir) / "profiles" / (org + ".json");
  cliprofile::Profile prof;
  if (auto loaded = cliprofile::Load(profilePath.string()); loaded) {
    prof = std::move(*loaded);
  } else {
    prof.Aud = "orvane-standin";
    prof.Org = org;
    prof.RPID = kRPID;
    prof.RPOrigin = kOrigin;
    prof.Ident = "demo@orvane.test";
    if (keyKind == "tpm") {
      prof.KeyName = cliprofile::KeyNameFor(org, protocol::NewNonce());
    } else {
      prof.NewSoftwareKey();
    }
    cliprofile::ProfileAccess::SetSession(
        prof, "sess_" + base::Base64URLEncode(base::RandomBytes(24)));
  }
  prof.API = api;
  if (auto st = prof.Save(profilePath.string()); !st) return fail(st.error().Message());
  protocol::PublicKey pub;
  if (!prof.KeyName.empty()) {
    auto key = cliprofile::OpenKey(prof, true);
    if (!key) return fail("the TPM key: " + key.error().Message());
    pub = (*key)->Public();
    (*key)->Close();
  } else {
    auto signer = protocol::Ed25519Signer::FromSeed(cliprofile::ProfileAccess::Seed(prof));
    if (!signer) return fail(signer.error().Message());
    pub = signer->Public();
  }

  // The passkey: registered once in the development authenticator, or in this computer's TPM.
  std::unique_ptr<signin::Authenticator> auth;
  std::vector<signin::HeldCredential> held;
  fs::path credPath = fs::path(dir) / (passkey == "tpm" ? "passkey-tpm.json" : "passkey.json");
  if (passkey == "tpm") {
    signin::PlatformOptions opts;
    opts.Pin = terminalPin;
    auto tpm = signin::TpmPlatform::Open(std::move(opts));
    if (!tpm) return fail(tpm.error().Message());
    auto list = (*tpm)->List();
    if (!list) return fail(list.error().Message());
    held = std::move(*list);
    auth = std::move(*tpm);
  } else {
    auto dev = signin::DevAuthenticator::Open((fs::path(dir) / "authenticator.json").string());
    if (!dev) return fail(dev.error().Message());
    auto list = (*dev)->List();
    if (!list) return fail(list.error().Message());
    held = std::move(*list);
    auth = std::move(*dev);
  }
  base::json::Value cred;
  if (auto data = base::files::ReadFile(credPath.string()); data) {
    if (auto v = base::json::Parse(*data); v) cred = *v;
  }
  if (!stillHeld(cred, held)) {
    if (passkey == "tpm") std::fprintf(stderr, "run: making this computer's passkey for the stand-in\n");
    signin::RP rp{kRPID, kOrigin, "Orvane (development)"};
    signin::User user{kUser, "demo@orvane.test", "Demo Owner"};
    auto reg = auth->Register(rp, user, base::RandomBytes(32));
    if (!reg) return fail(reg.error().Message());
    auto parsed = signin::ParseRegistration(*reg);
    if (!parsed) return fail(parsed.error().Message());
    cred = {{"credential_id", base::Base64URLEncode(parsed->CredentialID)},
            {"public_key", base::Base64URLEncode(parsed->PublicKey)}};
    if (auto st = writeSecret(credPath, base::json::Marshal(cred)); !st)
      return fail(st.error().Message());
  }

  // The stand-in's seed: the demo owner, this device key, its session and the passkey.
  auto now = base::Clock::now();
  base::json::Value seed = {
      {"rp_id", kRPID},
      {"origin", kOrigin},
      {"users", {{{"id", kUser}, {"name", "Demo Owner"}, {"upn", "demo@orvane.test"},
                  {"roles", {{"org_demo", "owner"}, {"org_fleet", "owner"}}}}}},
      {"device_keys", {{{"user", kUser}, {"alg", pub.Alg}, {"raw", base::Base64URLEncode(pub.Raw)},
                        {"name", "this computer"}, {"status", "approved"}}}},
      {"sessions", {{{"token", cliprofile::ProfileAccess::Session(prof)}, {"user", kUser},
                     {"kid", pub.Kid()},
                     {"expires_at", base::FormatRFC3339UTC(now + std::chrono::hours(16))},
                     {"last_used", base::FormatRFC3339UTC(now)}}}},
      {"passkeys", {{{"user", kUser}, {"credential_id", cred["credential_id"]},
                     {"public_key", cred["public_key"]}}}},
  };
  if (moreOrgs) {
    auto& person = seed["users"][0];
    person["home_org"] = "org_" + org;
    for (const auto& [id, role] : {std::pair{"org_kestrel", "admin"}, {"org_larch", "tech"}, {"org_moor", "viewer"},
                                   {"org_nettle", "admin"}, {"org_oldmill", "owner"}, {"org_quarry", "tech"}})
      person["roles"][id] = role;
    seed["session_needs"] = {{{"user", kUser}, {"org", "org_nettle"}, {"need", "passkey"}},
                             {{"user", kUser}, {"org", "org_quarry"}, {"need", "sso"}}};
  }
  if (auto st = writeSecret(fs::path(dir) / "seed.json", base::json::Marshal(seed)); !st)
    return fail(st.error().Message());
  std::printf("%s\n", profilePath.c_str());
  return 0;
}
