// Profiles and signing in: init, login, logout, and the saved sign-ins of this computer.
#include "cli/commands.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "cli/show.h"
#include "control/base/files.h"
#include "control/adminclient/outcome.h"
#include "control/base/http.h"
#include "control/base/quote.h"
#include "control/cliprofile/choose.h"
#include "control/cliprofile/folder.h"
#include "control/cliprofile/login.h"
#include "control/cliprofile/profile.h"
#include "control/cliprofile/saved.h"
#include "control/cliprofile/seat.h"

namespace orvane::cli {

namespace json = base::json;
namespace fs = std::filesystem;

namespace {

// Only an unreachable control plane counts as a general failure: it prints with the code
// "unreachable" and exits with kExitError. Any other error prints with an empty code and exits
// with kExitSignIn.
int signInError(IO& io, const base::Error& e) {
  bool down = base::Is(e, base::http::ErrUnreachable);
  PrintError(io, down ? "unreachable" : "", e.Message());
  return down ? kExitError : kExitSignIn;
}

// A file name of the profile folder, or a path as it stands.
base::Result<std::string> folderFile(const std::string& name) {
  // Any slash makes the name a path, kept exactly as given, so "./p.json" or "/tmp/p" never land
  // in the profile folder.
  if (name.find('/') != std::string::npos) return name;
  ORVANE_TRY(std::string dir, cliprofile::DefaultDir());
  std::string file = name;
  // Only a name that BareJSONName doesn't accept gets ".json" added. For example, "acme" becomes
  // "acme.json" joined to DefaultDir.
  if (!cliprofile::BareJSONName(file)) file += ".json";
  return (fs::path(dir) / file).string();
}

// Parses the init options and picks the profile file: --profile if given, else the org's file in
// the profile folder. cliprofile::Init then makes the profile, and the command prints the path and
// the device key id.
int init(Fixed& f, std::vector<std::string> rest) {
  CLI::App app{"Makes a profile: this computer's device key for an org on a control plane. Then "
               "sign in with orvane login.", "orvane profile init"};
  cliprofile::InitOptions o;
  // "tpm" is set before parsing so it stays when --key is left out; the IsMember check limits a
  // given value to tpm or software.
  o.Key = "tpm";
  app.add_option("--api", o.API, "the control plane's admin API address")->required();
  app.add_option("--aud", o.Aud, "the controller the requests are for")->required();
  app.add_option("--org", o.Org, "the org")->required();
  app.add_option("--key", o.Key, "where the device key lives: tpm (default) or software")
      ->check(CLI::IsMember({"tpm", "software"}));
  app.add_option("--rp-id", o.RPID, "the passkey site (default: the API's host)");
  app.add_option("--rp-origin", o.RPOrigin, "the passkey origin (default: https:// and the site)");
  app.add_option("--sso-issuer", o.SSOIssuer, "the org's SSO provider");
  app.add_option("--sso-client-id", o.SSOClientID, "the org's SSO client id");
  app.add_option("--sso-scope", o.SSOScope, "the SSO scope of the admin API");
  app.add_flag("--another", o.Another, "a second person's sign-in on this account");
  // ParseFixed returns -1 to carry on; any other value means help was printed or a usage error
  // occurred, and that value is the exit status.
  if (int e = ParseFixed(f.io, app, rest, f.opts.Help); e >= 0) return e;
  std::string path = f.opts.Profile;
  if (path.empty()) {
    // Without --profile, the file stem is OrgRef of the org. A stem that FileStemOK refuses stops
    // the command and asks for an explicit --profile.
    const std::string stem = cliprofile::OrgRef(o.Org);
    if (!cliprofile::FileStemOK(stem)) {
      return FixedError(f.io, base::Error(fmt::format("{} can't name a file: give --profile FILE",
                                                      base::Quote(o.Org))),
                        kExitError);
    }
    auto p = folderFile(stem + ".json");
    if (!p) return FixedError(f.io, p.error(), kExitError);
    path = *p;
    // The profile folder as the console makes it: the user's alone.
    if (auto st = base::files::MakeDirs(fs::path(path).parent_path().string(), 0700); !st)
      return FixedError(f.io, st.error(), kExitError);
  }
  auto made = cliprofile::Init(path, o);
  // Init's own failure exits with kExitSignIn, while path and folder errors above exit with
  // kExitError.
  if (!made) return FixedError(f.io, made.error(), kExitSignIn);
  if (f.opts.JSON) {
    json::Ordered out;
    // When the made profile reports an empty path, the path chosen here is shown instead; the
    // plain output below does the same.
    out["profile"] = made->Profile.Path().empty() ? path : made->Profile.Path();
    out["key_id"] = made->KeyID;
    f.io.Out << json::Marshal(out) << "\n";
  } else {
    f.io.Out << "profile " << (made->Profile.Path().empty() ? path : made->Profile.Path()) << "\n"
             << "device key " << made->KeyID << "\n";
    // The hint goes to the error stream, so standard output carries only the result lines.
    f.io.Err << "orvane: next, sign in: orvane login\n";
  }
  return 0;
}

// Marks a saved profile as current by updating its file's times, since the tool and the console
// open the sign-in used last.
int use(Fixed& f, std::vector<std::string> rest) {
  CLI::App app{"Opens this saved sign-in from now on, in the tool and the console (they open the "
               "sign-in used last).", "orvane profile use"};
  std::string file;
  app.add_option("file", file, "the profile's file name in the profile folder, or its path")->required();
  if (int e = ParseFixed(f.io, app, rest, f.opts.Help); e >= 0) return e;
  auto path = folderFile(file);
  if (!path) return FixedError(f.io, path.error(), kExitError);
  auto p = cliprofile::Load(*path);
  if (!p) return FixedError(f.io, p.error(), kExitSignIn);
  // A profile made with --another belongs to a second person and can't become the default; it must
  // be named with --profile on each run.
  if (p->Another) {
    return FixedError(f.io, base::Error("that sign-in is another person's: name it with --profile instead"),
                      kExitError);
  }
  // With null times, utimensat sets both access and modification times to now; that timestamp is
  // the "used last" mark.
  if (::utimensat(AT_FDCWD, path->c_str(), nullptr, 0) != 0) {
    return FixedError(f.io, base::Error(fmt::format("{} couldn't be marked as used", *path)), kExitError);
  }
  f.io.Out << "using " << *path << " (" << Visible(p->Org) << ")\n";
  // A non-empty profile environment variable overrides this mark, so the user is warned that the
  // choice won't take effect while it is set.
  if (const char* env = std::getenv(cliprofile::kProfileEnv); env && *env) {
    f.io.Err << "orvane: " << cliprofile::kProfileEnv << " is set and still wins over this choice\n";
  }
  return 0;
}

int signins(Fixed& f, std::vector<std::string> rest) {
  CLI::App app{"Lists the sign-ins saved on this computer; the current one is marked.",
               "orvane profile signins"};
  if (int e = ParseFixed(f.io, app, rest, f.opts.Help); e >= 0) return e;
  // current starts as an error, so if PathOf resolves nothing, no row is marked current; PathOf's
  // return value is not used.
  base::Result<std::string> current = base::Error("");
  PathOf(f.opts, current);
  json::Value rows = json::Value::array();
  // Each candidate file gets a row even when it fails to load: org and api are then empty,
  // signed_in is false, and the load error is shown.
  for (const auto& c : cliprofile::Candidates()) {
    json::Value r;
    r["file"] = c.Path;
    auto p = cliprofile::Load(c.Path);
    r["org"] = p ? p->Org : "";
    r["api"] = p ? p->API : "";
    r["signed_in"] = p && cliprofile::SignedIn(*p);
    // Paths are compared through SamePath rather than by string equality.
    r["current"] = current && cliprofile::SamePath(*current, c.Path);
    if (!p) r["error"] = p.error().Message();
    rows.push_back(r);
  }
  // With no rows, JSON output still prints an empty array, while plain output prints only a hint
  // on the error stream.
  if (f.opts.JSON) f.io.Out << json::Marshal(rows) << "\n";
  else if (rows.empty()) f.io.Err << "orvane: no sign-in saved on this computer yet: orvane profile init\n";
  else f.io.Out << Readable(rows);
  return 0;
}

int forget(Fixed& f, std::vector<std::string> rest) {
  CLI::App app{"Removes a saved sign-in (and the names kept beside it) from the profile folder; "
               "never the one in use.", "orvane profile forget"};
  std::string file;
  app.add_option("file", file, "the profile's file name in the profile folder")->required();
  if (int e = ParseFixed(f.io, app, rest, f.opts.Help); e >= 0) return e;
  auto dir = cliprofile::DefaultDir();
  if (!dir) return FixedError(f.io, dir.error(), kExitError);
  // ".json" is added only when the bare name is refused and the suffixed one is accepted, so
  // "acme" becomes "acme.json" and an accepted name stays as typed.
  if (!cliprofile::BareJSONName(file) && cliprofile::BareJSONName(file + ".json")) file += ".json";
  base::Result<std::string> current = base::Error("");
  PathOf(f.opts, current);
  // The current profile's path is passed so RemoveSaved can refuse to remove it, or an empty
  // string if none resolved. A non-empty returned message means failure.
  std::string msg = cliprofile::RemoveSaved(*dir, file, current ? *current : "");
  if (!msg.empty()) return FixedError(f.io, base::Error(msg), kExitError);
  f.io.Out << "removed " << file << "\n";
  return 0;
}

}  // namespace

// Any verb other than init, use or signins, whatever its spelling, runs forget.
int Profile(Fixed& f, const std::string& verb, const std::vector<std::string>& rest) {
  if (verb == "init") return init(f, rest);
  if (verb == "use") return use(f, rest);
  if (verb == "signins") return signins(f, rest);
  return forget(f, rest);
}

// Resolves the profile, fills in a default device name and routes the prompts to the error stream
// before cliprofile::Login runs. A transport error, a refused answer and success each report
// differently.
int Login(Fixed& f, const std::vector<std::string>& rest) {
  CLI::App app{"Signs this profile in to its control plane with your passkey and, where the org "
               "asks for it, its SSO.", "orvane login"};
  cliprofile::LoginOptions o;
  auto* sso = app.add_flag("--sso", o.SSO, "sign in with the org's SSO as well");
  // excludes makes giving both --sso and --no-sso a usage error.
  app.add_flag("--no-sso", o.NoSSO, "sign in with the passkey alone")->excludes(sso);
  app.add_flag("--any-passkey", o.AnyPasskey, "let the authenticator offer any passkey of the site");
  app.add_option("--device-name", o.DeviceName, "this computer's name for the org (default: host name)");
  if (int e = ParseFixed(f.io, app, rest, f.opts.Help); e >= 0) return e;
  base::Result<std::string> chosen = base::Error("");
  PathOf(f.opts, chosen);
  // With no resolvable profile there is nothing to sign in, so PathOf's error is reported with
  // kExitSignIn.
  if (!chosen) return FixedError(f.io, chosen.error(), kExitSignIn);
  if (o.DeviceName.empty()) o.DeviceName = cliprofile::DeviceName();
  cliprofile::LoginPrompt prompt;
  IO& io = f.io;
  // The prompts capture io by reference; they are only called inside cliprofile::Login, which
  // returns before this function does.
  prompt.Passkey = [&io]() { io.Err << "orvane: waiting for your passkey\n"; };
  prompt.Choose = [&io](const std::string& org) {
    io.Err << "orvane: pick your passkey for " << Visible(org) << "\n";
  };
  prompt.Browser = [&io](const std::string& issuer) {
    io.Err << "orvane: waiting for " << Visible(issuer) << " in your browser\n";
  };
  auto resp = cliprofile::Login(f.ctx, *chosen, prompt, o);
  // An error here means no answer arrived, and signInError separates an unreachable plane from
  // other failures.
  if (!resp) return signInError(io, resp.error());
  if (!resp->OK) {
    PrintError(io, resp->Code, resp->Error);
    // ExitOf maps the answer's code. A refused sign-in must not exit 0, so a 0 mapping becomes
    // kExitSignIn.
    int exit = adminclient::ExitOf(false, resp->Code);
    return exit == 0 ? kExitSignIn : exit;
  }
  // The profile is reloaded after Login only to name its org; if loading fails, the org is blank
  // but the command still succeeds.
  auto p = cliprofile::Load(*chosen);
  std::string device;
  // admin_device is reported only when the result is an object holding it as a string.
  if (resp->Result && resp->Result->is_object()) {
    auto it = resp->Result->find("admin_device");
    if (it != resp->Result->end() && it->is_string()) device = it->get<std::string>();
  }
  if (f.opts.JSON) {
    json::Ordered out;
    out["profile"] = *chosen;
    out["org"] = p ? p->Org : "";
    if (!device.empty()) out["admin_device"] = device;
    io.Out << json::Marshal(out) << "\n";
  } else {
    io.Out << "signed in to " << Visible(p ? p->Org : "") << " (" << *chosen << ")\n";
    if (!device.empty()) io.Out << "admin device " << Visible(device) << "\n";
  }
  return 0;
}

int Logout(Fixed& f, const std::vector<std::string>& rest) {
  CLI::App app{"Signs this profile out on this computer; the profile and its key stay (orvane "
               "login signs in again).", "orvane logout"};
  if (int e = ParseFixed(f.io, app, rest, f.opts.Help); e >= 0) return e;
  base::Result<std::string> chosen = base::Error("");
  PathOf(f.opts, chosen);
  if (!chosen) return FixedError(f.io, chosen.error(), kExitSignIn);
  // DropSession signals failure with a non-empty message; the profile file and its key are left in
  // place.
  std::string msg = cliprofile::DropSession(*chosen);
  if (!msg.empty()) return FixedError(f.io, base::Error(msg), kExitSignIn);
  f.io.Out << "signed out (" << *chosen << ")\n";
  return 0;
}

}  // namespace orvane::cli
