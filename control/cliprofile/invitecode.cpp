/*
 * Joins an org with an invite code alone, when no link names the org. JoinWithCode checks the code
 * and the display name, then reads the control plane's terms. When control pins any terms, the
 * person must have agreed to exactly the texts shown. It claims a new profile file, under a random
 * provisional name in folder unless a path is given, and MadeProfile guards it until Keep is
 * called. It then runs Init and Signup without a join proof, and keeps the file only once control
 * names an org. A provisional file is renamed after the org when that name is free, and the org's
 * label is written beside it.
 */
#include "control/cliprofile/invitecode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "control/adminclient/outcome.h"
#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/files.h"
#include "control/base/http.h"
#include "control/base/time.h"
#include "control/cliprofile/neworg.h"
#include "control/cliprofile/profile.h"
#include "control/cliprofile/rp.h"
#include "control/cliprofile/saved.h"
#include "control/cliprofile/text.h"
#include "control/protocol/display_name.h"
#include "control/protocol/envelope.h"
#include "control/protocol/labels.h"

namespace orvane::cliprofile {

namespace fs = std::filesystem;

namespace {

using text::Str;
using text::Trim;

// Moves a profile made under a provisional name to path, never over a file already there;
// its lock file stays behind and goes.
bool moveProfile(const std::string& from, const std::string& to) {
  // link fails when the target exists, so an existing profile is never replaced. On success the
  // provisional name is unlinked and its lock file removed.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  std::error_code ec;
  fs::remove(CtrLockFile(from), ec);
  return true;
}

}  // namespace

CodeJoinOutcome JoinWithCode(const base::Context& ctx, const std::string& folder, const std::string& given,
                             const CodeJoin& form, bool agreed,
                             const std::vector<adminclient::LegalText>& shown, const SignupPrompt& prompt,
                             const CodeJoinDeps& deps) {
  CodeJoinOutcome out;
  // Every failure clears Path, so a caller never gets a profile this call gave up on. Exit is
  // derived from the code, such as "unreachable" or "refused".
  auto fail = [&](const std::string& why, const std::string& code = "error") {
    out.OK = false;
    out.Code = code;
    out.Error = why;
    out.Exit = adminclient::ExitOf(false, code);
    out.Path.clear();
    return out;
  };

  const std::string code = Trim(form.Code);
  // The trimmed code is only checked here; Signup receives the trimmed text, not its normalized
  // form.
  if (auto n = protocol::NormalizeCode(code); !n)
    return fail(fmt::format("the invite code isn't an invite code: {}", n.error().Message()));
  const std::string name = Trim(form.Name);
  if (name.empty()) return fail("your name is required");
  if (!protocol::validDisplayName(name, false)) return fail("your name is required (a display name)");
  // With no given path the profile goes in folder, so at least one of the two is required.
  if (given.empty() && folder.empty()) return fail("this computer has no folder for the console's sign-ins");

  // The terms control pins now. One that pins none takes invites all the same.
  std::map<std::string, std::string> extra;
  auto terms = ReadLegal(ctx, Trim(form.API));
  // ErrNoSignups marks a control plane that pins no terms, and such a control plane still takes
  // invites. So only other errors fail, and unreachable ones get their own code.
  if (!terms && !base::Is(terms.error(), adminclient::ErrNoSignups)) {
    return fail(terms.error().Message(), base::Is(terms.error(), base::http::ErrUnreachable) ? "unreachable" : "error");
  }
  if (terms && !terms->Texts.empty()) {
    if (!agreed) return fail("to join with this invite, read the terms and accept them", "refused");
    // Example: the person read one set of texts and control now pins another. The join is refused,
    // so an acceptance is sent only for texts that match what was read.
    if (!SameTexts(shown, terms->Texts)) return fail("the terms changed since they were shown: read them again", "refused");
    // The acceptance is stamped with the current time in Unix milliseconds and sent with the
    // sign-up as the "accepted" field.
    extra["accepted"] = Acceptances(shown, base::UnixMillis(base::Clock::now()));
  }

  InitOptions opts = NewSignInOptions(form.API, "", form.Aud, form.RPID, false);
  // An empty key in the form means a TPM key.
  opts.Key = form.Key.empty() ? "tpm" : form.Key;
  if (opts.API.empty() || opts.Aud.empty()) return fail("the controller is required: its API address and audience");
  if (auto rp = CheckRP(opts.API, opts.RPID, ""); !rp) return fail(rp.error().Message());

  // The org is known only from control's answer: the profile starts under a provisional name
  // and is named after the org once it has one.
  const std::string path =
      given.empty() ? (fs::path(folder) / ("joining-" + base::HexEncode(base::RandomBytes(6)) + ".json")).string()
                    : given;
  const std::string dir = fs::path(path).parent_path().string();
  // A bare file name has no parent, so the current folder is used. Folders created here get mode
  // 0700.
  if (auto st = base::files::MakeDirs(dir.empty() ? "." : dir, 0700); !st) return fail(st.error().Message());
  // Claiming fails when a sign-in is already saved at the path, so a given --profile file is never
  // overwritten.
  if (auto st = ClaimProfileFile(path); !st) {
    if (base::Is(st.error(), ErrSignInSaved))
      return fail(fmt::format("a sign-in is already saved at {}: pick a new --profile file", path));
    return fail(st.error().Message());
  }
  MadeProfile claimed(path);

  // Init with these options makes the device key and saves the profile at the claimed path.
  if (auto inited = Init(path, opts); !inited) return fail(inited.error().Message());
  SignupOptions so;
  so.Invite = code;
  so.Name = name;
  so.DeviceName = deps.DeviceName.empty() ? DeviceName() : deps.DeviceName;
  so.Platform = deps.Platform;
  so.NoTech = true;  // no link, so no join challenge for the agent to prove against
  so.Extra = std::move(extra);
  auto res = Signup(ctx, path, so, prompt);
  if (!res) return fail(res.error().Message());
  const auto& resp = res->Resp;
  const bool isObj = resp.Result && resp.Result->is_object();
  out.Pending = isObj && resp.Result->contains("pending") && !(*resp.Result)["pending"].is_null();
  // A refusal keeps control's code and error text. Path is still empty here, and the guard removes
  // the claimed file.
  if (!resp.OK && !out.Pending) {
    const std::string c = resp.Code.empty() ? "error" : resp.Code;
    out.Code = c;
    out.Error = resp.Error;
    out.Exit = adminclient::ExitCode(c);
    return out;
  }
  out.Org = isObj ? Str(*resp.Result, "org") : "";
  // Without an org the profile can't be named, so the file is dropped even though control accepted
  // the sign-up.
  if (out.Org.empty()) return fail("control signed the seat up but didn't say in which org");
  // From here on the profile file stays, whether the seat is active or pending.
  claimed.Keep();

  out.Path = path;
  if (given.empty()) {
    const std::string stem = OrgRef(out.Org);
    const std::string named = (fs::path(folder) / (stem + ".json")).string();
    // A name already taken (another sign-in for this org) keeps the provisional one.
    if (FileStemOK(stem) && moveProfile(path, named)) out.Path = named;
  }
  out.OrgLabel = deps.OrgName ? protocol::OrgLabel(deps.OrgName(out.Org), "", out.Org) : out.Org;
  if (!out.OrgLabel.empty() && out.OrgLabel != out.Org)
    (void)base::files::WriteFileAtomic(NameFile(out.Path), CleanName(out.OrgLabel) + "\n");
  out.Role = Str(*resp.Result, "role");
  out.OwnerBindHash = Str(*resp.Result, "owner_bind_hash");
  out.AdminDevice = Str(*resp.Result, "admin_device_state");
  // A pending seat keeps its profile and all its fields, but it reports not OK with the "pending"
  // code until an Owner approves.
  if (out.Pending) {
    out.OK = false;
    out.Code = "pending";
    out.Error = resp.Error;
    out.Exit = adminclient::ExitCode("pending");
    return out;
  }
  out.OK = true;
  out.Exit = 0;
  return out;
}

}  // namespace orvane::cliprofile
