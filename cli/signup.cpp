// Creating an org in the terminal, or joining one with an invite code alone: the control plane's
// legal texts shown, then the same sign-up as the console's create-an-org form (a new profile,
// device key, owner passkey and org) or a join's seat sign-up, through the library.
#include <filesystem>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "cli/signup.h"
#include "cli/show.h"
#include "control/base/http.h"
#include "control/base/quote.h"
#include "control/cliprofile/choose.h"
#include "control/cliprofile/folder.h"
#include "control/cliprofile/invitecode.h"
#include "control/cliprofile/profile.h"
#include "control/cliprofile/text.h"
#include "control/cliprofile/neworg.h"
#include "control/command/command.h"
#include "control/protocol/labels.h"
#include "control/protocol/org_name.h"

namespace orvane::cli {

namespace json = base::json;
namespace fs = std::filesystem;

namespace {

using cliprofile::text::Trim;

std::string lowerTrim(const std::string& v) { return cliprofile::text::Lower(Trim(v)); }

// The folder the new profile goes in: --profile's, else the console's profile folder.
base::Result<std::string> folderOf(const std::string& profile) {
  if (!profile.empty()) {
    fs::path p(profile);
    return p.parent_path().empty() ? std::string(".") : p.parent_path().string();
  }
  return cliprofile::DefaultDir();
}

// --api and --aud as given, or both from the sign-in in use (the one the console and the tool
// open: ORVANE_PROFILE, else the folder's current one), with its passkey site when --rp-id isn't
// given; said on standard error. 0 to go on, else the exit status (the error printed).
int controllerOf(IO& io, const std::string& folder, std::string& api, std::string& aud, std::string& rpID) {
  if (!api.empty() && !aud.empty()) return 0;
  if (!api.empty() || !aud.empty()) {
    PrintError(io, "", "give both --api and --aud, or neither to use the controller of the sign-in in use");
    return kExitError;
  }
  auto chosen = cliprofile::ChooseProfileIn(folder);
  auto p = chosen ? cliprofile::Load(*chosen) : base::Result<cliprofile::Profile>(chosen.error());
  if (!p || p->API.empty() || p->Aud.empty()) {
    PrintError(io, "", "--api and --aud are required: no sign-in on this computer names a controller yet "
                       "(the control plane's admin API address and the controller the requests are for)");
    return kExitError;
  }
  api = p->API;
  aud = p->Aud;
  if (rpID.empty()) rpID = p->RPID;
  io.Err << "orvane: the controller of " << *chosen << ": " << Visible(api) << " (" << Visible(aud) << ")\n";
  return 0;
}

// Reads and shows the control plane's terms. -1 to go on (texts filled; empty when control pins
// none and none is needed), else the exit status (the error printed).
int showTerms(Fixed& f, const std::string& api, bool needed, std::vector<adminclient::LegalText>& texts) {
  IO& io = f.io;
  auto terms = cliprofile::ReadLegal(f.ctx, Trim(api));
  if (!terms) {
    if (base::Is(terms.error(), adminclient::ErrNoSignups)) {
      if (!needed) return -1;
      PrintError(io, "refused", terms.error().Message());
      return adminclient::ExitCode("refused");
    }
    PrintError(io, base::Is(terms.error(), base::http::ErrUnreachable) ? "unreachable" : "",
               terms.error().Message());
    return kExitError;
  }
  if (terms->Texts.empty()) {
    if (!needed) return -1;
    PrintError(io, "refused", adminclient::ErrNoSignups.Message());
    return adminclient::ExitCode("refused");
  }
  io.Err << Visible(terms->Statement) << "\n";
  for (const auto& t : terms->Texts) {
    io.Err << "  " << Visible(t.Title.empty() ? t.ID : t.Title) << ", version " << Visible(t.Version);
    if (!t.URL.empty()) io.Err << ": " << Visible(t.URL);
    io.Err << "\n";
  }
  texts = terms->Texts;
  return -1;
}

}  // namespace

// orvane signup --invite CODE: the seat's sign-up with the code alone, to the controller given
// or the one of the sign-in in use.
int joinWithCode(Fixed& f, cliprofile::CodeJoin form, bool accept) {
  IO& io = f.io;
  if (Trim(form.Name).empty()) return FixedError(io, base::Error("your name is required: --name"), kExitError);
  auto folder = folderOf(f.opts.Profile);
  if (!folder) return FixedError(io, folder.error(), kExitError);
  if (int e = controllerOf(io, *folder, form.API, form.Aud, form.RPID); e != 0) return e;
  std::vector<adminclient::LegalText> texts;
  if (int e = showTerms(f, form.API, false, texts); e >= 0) return e;
  if (!texts.empty() && !accept) {
    PrintError(io, "refused", "to join with this invite, read the terms above and give --accept-terms");
    return adminclient::ExitCode("refused");
  }
  cliprofile::SignupPrompt prompt;
  prompt.Passkey = [&io]() { io.Err << "orvane: waiting for your passkey (a new one for this org)\n"; };
  cliprofile::CodeJoinDeps deps;
  deps.OrgName = [&](const std::string& org) {
    auto c = f.ctx.WithTimeout(protocol::kOrgNameTimeout);
    auto n = protocol::OrgName(c, nullptr, form.API, form.Aud, org, base::Clock::now());
    c.Cancel();
    return n;
  };
  auto j = cliprofile::JoinWithCode(f.ctx, *folder, f.opts.Profile, form, accept, texts, prompt, deps);
  if (!j.OK && !j.Pending) {
    PrintError(io, j.Code, j.Error);
    return j.Exit == 0 ? kExitError : j.Exit;
  }
  if (f.opts.JSON) {
    json::Ordered out;
    out["profile"] = j.Path;
    out["org"] = j.Org;
    out["role"] = j.Role;
    if (j.Pending) out["pending"] = true;
    if (!j.OwnerBindHash.empty()) out["owner_bind_hash"] = j.OwnerBindHash;
    if (!j.AdminDevice.empty()) out["admin_device"] = j.AdminDevice;
    io.Out << json::Marshal(out) << "\n";
  } else {
    io.Out << (j.Pending ? "waiting for approval: " : "joined ") << Visible(j.OrgLabel) << " as "
           << Visible(j.Role) << " (" << j.Path << ")\n";
    if (!j.OwnerBindHash.empty()) io.Out << "owner bind hash " << Visible(j.OwnerBindHash) << "\n";
  }
  if (j.Pending) {
    PrintError(io, "pending", j.Error.empty() ? "an Owner approves this seat first" : j.Error);
    return j.Exit;
  }
  return 0;
}

int Signup(Fixed& f, const std::vector<std::string>& rest) {
  CLI::App app{"Creates a new org with you as its Owner (--new-org), or joins one with an invite code "
               "(--invite): a new profile on this computer, its device key and a new passkey. Shows the "
               "control plane's terms first. Without --api and --aud, the controller is the one of the "
               "sign-in in use.",
               "orvane signup"};
  cliprofile::NewOrg n;
  std::string invite, key = "tpm";
  bool accept = false;
  auto* newOrg = app.add_option("--new-org", n.Handle, "the org's handle (lowercase letters, digits and dashes); "
                                                       "also the profile's file name");
  app.add_option("--invite", invite, "the invite code you were given (when no link came with it)")
      ->excludes(newOrg);
  app.add_option("--org-name", n.Name, "the org's display name (--new-org)");
  app.add_option("--name", n.Person, "your name as the org shows it")->required();
  app.add_option("--ident", n.Ident, "how you sign in (--new-org: 2-63 lowercase letters, digits, dots, "
                                    "dashes or underscores)");
  app.add_option("--api", n.API, "the control plane's admin API address (default: the sign-in in use's)");
  app.add_option("--aud", n.Aud, "the controller the requests are for (default: the sign-in in use's)");
  app.add_option("--rp-id", n.RPID, "the passkey site (default: the sign-in in use's, else the API's host)");
  app.add_option("--key", key, "where the device key lives (--invite): tpm (default) or software")
      ->check(CLI::IsMember({"tpm", "software"}));
  app.add_flag("--register", n.Register, "also ask the registry for the handle (an Owner approval follows)");
  app.add_flag("--accept-terms", accept, "you read the terms shown and accept them");
  if (int e = ParseFixed(f.io, app, rest, f.opts.Help); e >= 0) return e;
  IO& io = f.io;
  if (!invite.empty()) {
    if (!n.Handle.empty() || !n.Name.empty() || !n.Ident.empty() || n.Register) {
      return FixedError(io, base::Error("--invite joins an org: --new-org, --org-name, --ident and --register "
                                        "are for creating one"),
                        kExitError);
    }
    return joinWithCode(f, cliprofile::CodeJoin{invite, n.Person, n.API, n.Aud, n.RPID, key}, accept);
  }
  if (n.Handle.empty()) {
    return FixedError(io, base::Error("--new-org HANDLE creates an org, --invite CODE joins one: give one"),
                      kExitError);
  }
  if (n.Ident.empty()) return FixedError(io, base::Error("--ident is required: how you sign in"), kExitError);

  // The profile is "<handle>.json": in --profile's folder when given (it must name that file),
  // else in the console's profile folder.
  const std::string handle = lowerTrim(n.Handle);
  if (!f.opts.Profile.empty() && fs::path(f.opts.Profile).filename() != handle + ".json") {
    return FixedError(io, base::Error(fmt::format("--profile must name {}.json, the new org's handle: "
                                                  "the sign-in file is named after it",
                                                  handle)),
                      kExitError);
  }
  auto folder = folderOf(f.opts.Profile);
  if (!folder) return FixedError(io, folder.error(), kExitError);
  if (int e = controllerOf(io, *folder, n.API, n.Aud, n.RPID); e != 0) return e;

  // The terms as they stand now; the sign-up accepts exactly these (it reads them again and
  // refuses when they changed in between).
  std::vector<adminclient::LegalText> texts;
  if (int e = showTerms(f, n.API, true, texts); e >= 0) return e;
  if (!accept) {
    PrintError(io, "refused", fmt::format("to create {}, read the terms above and give --accept-terms", handle));
    return adminclient::ExitCode("refused");
  }

  auto passkey = [&io]() { io.Err << "orvane: waiting for your passkey (a new one for this org)\n"; };
  cliprofile::NewOrgOutcome made =
      cliprofile::CreateOrg(f.ctx, *folder, n, true, texts, passkey, base::Clock::now());
  if (!made.OK) {
    PrintError(io, made.Code, made.Error);
    return made.Exit == 0 ? kExitError : made.Exit;
  }
  const std::string label = protocol::OrgLabel(Trim(n.Name), handle, "");
  if (f.opts.JSON) {
    json::Ordered out;
    out["profile"] = made.Path;
    out["org"] = handle;
    out["org_id"] = made.OrgID;
    if (!made.Reg.Approval.empty()) out["register"] = made.Reg.Approval;
    if (!made.Reg.Error.empty()) out["register_error"] = made.Reg.Error;
    io.Out << json::Marshal(out) << "\n";
  } else {
    io.Out << "created " << Visible(label) << " (" << made.Path << ")\n";
    if (!made.Reg.Approval.empty()) {
      io.Out << "the handle's registration waits for your approval: orvane approval approve --id "
             << Visible(made.Reg.Approval) << " --profile " << command::Quote(made.Path) << "\n";
    }
  }
  if (!made.Reg.Error.empty()) PrintError(io, "", "no registration of the handle: " + made.Reg.Error);
  return 0;
}

}  // namespace orvane::cli
