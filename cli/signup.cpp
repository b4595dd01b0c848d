// Creating an org in the terminal: the control plane's legal texts shown, then the same sign-up
// as the console's create-an-org form (a new profile, device key, owner passkey and org),
// through the library.
#include <filesystem>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "cli/signup.h"
#include "cli/show.h"
#include "control/base/http.h"
#include "control/base/quote.h"
#include "control/cliprofile/folder.h"
#include "control/cliprofile/neworg.h"
#include "control/command/command.h"
#include "control/protocol/labels.h"

namespace orvane::cli {

namespace json = base::json;
namespace fs = std::filesystem;

namespace {

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string lowerTrim(const std::string& v) {
  std::string s = trim(v);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

int Signup(Fixed& f, const std::vector<std::string>& rest) {
  CLI::App app{"Creates a new org with you as its Owner: a new profile on this computer, its "
               "device key, a new passkey, and the org. Shows the control plane's terms first.",
               "orvane signup"};
  cliprofile::NewOrg n;
  bool accept = false;
  app.add_option("--new-org", n.Handle, "the org's handle (lowercase letters, digits and dashes); "
                                        "also the profile's file name")->required();
  app.add_option("--org-name", n.Name, "the org's display name");
  app.add_option("--name", n.Person, "your name as the org shows it")->required();
  app.add_option("--ident", n.Ident, "how you sign in (2-63 lowercase letters, digits, dots, dashes "
                                    "or underscores)")->required();
  app.add_option("--api", n.API, "the control plane's admin API address")->required();
  app.add_option("--aud", n.Aud, "the controller the requests are for")->required();
  app.add_option("--rp-id", n.RPID, "the passkey site (default: the API's host)");
  app.add_flag("--register", n.Register, "also ask the registry for the handle (an Owner approval follows)");
  app.add_flag("--accept-terms", accept, "you read the terms shown and accept them");
  if (int e = ParseFixed(f.io, app, rest, f.opts.Help); e >= 0) return e;
  IO& io = f.io;

  // The profile is "<handle>.json": in --profile's folder when given (it must name that file),
  // else in the console's profile folder.
  const std::string handle = lowerTrim(n.Handle);
  std::string folder;
  if (!f.opts.Profile.empty()) {
    fs::path p(f.opts.Profile);
    if (p.filename() != handle + ".json") {
      return FixedError(io, base::Error(fmt::format("--profile must name {}.json, the new org's handle: "
                                                    "the sign-in file is named after it",
                                                    handle)),
                        kExitError);
    }
    folder = p.parent_path().empty() ? "." : p.parent_path().string();
  } else {
    auto dir = cliprofile::DefaultDir();
    if (!dir) return FixedError(io, dir.error(), kExitError);
    folder = *dir;
  }

  // The terms as they stand now; the sign-up accepts exactly these (it reads them again and
  // refuses when they changed in between).
  auto terms = cliprofile::ReadLegal(f.ctx, trim(n.API));
  if (!terms) {
    if (base::Is(terms.error(), adminclient::ErrNoSignups)) {
      PrintError(io, "refused", terms.error().Message());
      return adminclient::ExitCode("refused");
    }
    PrintError(io, base::Is(terms.error(), base::http::ErrUnreachable) ? "unreachable" : "",
               terms.error().Message());
    return kExitError;
  }
  if (terms->Texts.empty()) {
    PrintError(io, "refused", adminclient::ErrNoSignups.Message());
    return adminclient::ExitCode("refused");
  }
  io.Err << Visible(terms->Statement) << "\n";
  for (const auto& t : terms->Texts) {
    io.Err << "  " << Visible(t.Title.empty() ? t.ID : t.Title) << ", version " << Visible(t.Version);
    if (!t.URL.empty()) io.Err << ": " << Visible(t.URL);
    io.Err << "\n";
  }
  if (!accept) {
    PrintError(io, "refused", fmt::format("to create {}, read the terms above and give --accept-terms", handle));
    return adminclient::ExitCode("refused");
  }

  auto passkey = [&io]() { io.Err << "orvane: waiting for your passkey (a new one for this org)\n"; };
  cliprofile::NewOrgOutcome made =
      cliprofile::CreateOrg(f.ctx, folder, n, true, terms->Texts, passkey, base::Clock::now());
  if (!made.OK) {
    PrintError(io, made.Code, made.Error);
    return made.Exit == 0 ? kExitError : made.Exit;
  }
  const std::string label = protocol::OrgLabel(trim(n.Name), handle, "");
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
