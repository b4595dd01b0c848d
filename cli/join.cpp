// Joining an org from an invite link in the terminal: the same profile, passkey and seat
// sign-up as the console's join, through the library.
#include <filesystem>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "cli/commands.h"
#include "cli/show.h"
#include "control/adminclient/outcome.h"
#include "control/base/quote.h"
#include "control/cliprofile/folder.h"
#include "control/cliprofile/join.h"
#include "control/cliprofile/login.h"
#include "control/cliprofile/saved.h"
#include "control/protocol/invite.h"

namespace orvane::cli {

namespace json = base::json;
namespace fs = std::filesystem;

namespace {

// Returns a string field of the result, or an empty string when the result is missing, isn't an
// object, lacks the key or holds a non-string.
std::string textOf(const adminclient::Response& r, const char* key) {
  if (!r.Result || !r.Result->is_object()) return "";
  auto it = r.Result->find(key);
  return it != r.Result->end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

// Parses the link, settles the name and profile path, has JoinProfile write the profile, then runs
// Signup. A profile this run created is removed if the sign-up fails.
int Join(Fixed& f, const std::vector<std::string>& rest) {
  CLI::App app{"Joins an org from the invite link you were given: makes this computer's profile, "
               "a passkey and your seat.", "orvane join"};
  std::string link, linkArg, name, key = "tpm";
  app.add_option("--link", link, "the invite link (orvane://invite?...)");
  app.add_option("link", linkArg, "the invite link, as the console writes the command");
  app.add_option("--name", name, "your name as the org shows it (a first-form link asks for it)");
  app.add_option("--key", key, "where the device key lives: tpm (default) or software")
      ->check(CLI::IsMember({"tpm", "software"}));
  if (int e = ParseFixed(f.io, app, rest, f.opts.Help); e >= 0) return e;
  // --link wins, and the positional form is used only when --link is empty.
  if (link.empty()) link = linkArg;
  if (link.empty()) return FixedError(f.io, base::Error("--link is required: the invite link you were given"), kExitError);
  auto parsed = protocol::ParseInviteLink(link);
  if (!parsed) return FixedError(f.io, parsed.error(), kExitError);
  // A V2 link carries the name, which overrides any --name, and must give a name or an issuer.
  // Other links need a --name with at least one non-space character.
  if (parsed->V2()) {
    if (parsed->Name.empty() && parsed->Issuer.empty())
      return FixedError(f.io, base::Error("this invite names no one: ask the Admin for a new one"), kExitError);
    name = parsed->Name;
  } else if (name.find_first_not_of(' ') == std::string::npos) {
    return FixedError(f.io, base::Error("your name is required: --name"), kExitError);
  }
  std::string path = f.opts.Profile;
  // Without --profile, the path is the org's stem plus ".json" in the profile folder, the same
  // file that profile init picks.
  if (path.empty()) {
    auto dir = cliprofile::DefaultDir();
    if (!dir) return FixedError(f.io, dir.error(), kExitError);
    const std::string stem = cliprofile::OrgRef(parsed->Org);
    if (!cliprofile::FileStemOK(stem)) {
      return FixedError(f.io, base::Error(fmt::format("the link's org {} can't name a file: give --profile FILE",
                                                      base::Quote(parsed->Org))),
                        kExitError);
    }
    path = (fs::path(*dir) / (stem + ".json")).string();
  }
  // Checked before JoinProfile writes, so dropNew removes only a file this run created and never a
  // profile that already existed.
  const bool existed = fs::exists(path);
  IO& io = f.io;
  io.Err << "orvane: joining " << Visible(parsed->Org) << " at " << Visible(parsed->API)
         << (parsed->V2() ? " as " + Visible(parsed->Role) : "") << "\n";
  // The callback approves every parsed link without asking.
  auto prepared = cliprofile::JoinProfile(path, link, key, [](const protocol::InviteLink&) { return true; });
  if (!prepared) return FixedError(io, prepared.error(), kExitSignIn);

  cliprofile::SignupOptions so;
  so.Invite = prepared->Code;
  so.Name = name;
  so.DeviceName = cliprofile::DeviceName();
  so.SSO = prepared->SSO;
  so.Link = *parsed;
  // The agent's proof that its tunnel key lives here, when the agent is installed.
  so.NoTech = !fs::exists(cliprofile::kAgentPath);
  cliprofile::SignupPrompt prompt;
  prompt.Passkey = [&io]() { io.Err << "orvane: waiting for your passkey (a new one for this org)\n"; };
  prompt.Browser = [&io](const std::string& issuer) {
    io.Err << "orvane: waiting for " << Visible(issuer) << " in your browser\n";
  };
  auto res = cliprofile::Signup(f.ctx, path, so, prompt);
  auto dropNew = [&]() {
    // A profile this join made and that joined nothing is not left behind.
    if (!existed) {
      std::error_code ec;
      fs::remove(path, ec);
    }
  };
  if (!res) {
    dropNew();
    return FixedError(io, res.error(), kExitSignIn);
  }
  const auto& resp = res->Resp;
  // The answer counts as pending when its result object has a non-null "pending" field; a pending
  // answer is kept even when OK is false.
  const bool pending = resp.Result && resp.Result->is_object() && resp.Result->contains("pending") &&
                       !(*resp.Result)["pending"].is_null();
  // A refusal that isn't pending removes a new profile, prints the answer's error and exits with
  // ExitOf's status, or kExitSignIn when that is 0.
  if (!resp.OK && !pending) {
    dropNew();
    PrintError(io, resp.Code, resp.Error);
    int exit = adminclient::ExitOf(false, resp.Code);
    return exit == 0 ? kExitSignIn : exit;
  }
  if (f.opts.JSON) {
    json::Ordered out;
    out["profile"] = path;
    out["org"] = parsed->Org;
    // In JSON, "pending" holds the result's role string, which is empty when the role is absent.
    if (pending) out["pending"] = textOf(resp, "role");
    if (!textOf(resp, "owner_bind_hash").empty()) out["owner_bind_hash"] = textOf(resp, "owner_bind_hash");
    if (!textOf(resp, "admin_device_state").empty()) out["admin_device"] = textOf(resp, "admin_device_state");
    io.Out << json::Marshal(out) << "\n";
  } else {
    // Shows the org label Signup returned, falling back to the link's org when that label is
    // empty.
    io.Out << (pending ? "waiting for approval: " : "joined ") << Visible(res->OrgLabel.empty() ? parsed->Org : res->OrgLabel)
           << " (" << path << ")\n";
    if (!textOf(resp, "owner_bind_hash").empty())
      io.Out << "owner bind hash " << Visible(textOf(resp, "owner_bind_hash")) << "\n";
  }
  // A pending seat keeps its profile and prints its details, yet exits with the pending status
  // rather than 0.
  if (pending) {
    PrintError(io, "pending", resp.Error.empty() ? "an Owner approves this seat first" : resp.Error);
    return adminclient::ExitOf(false, "pending");
  }
  return 0;
}

}  // namespace orvane::cli
