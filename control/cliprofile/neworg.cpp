/*
 * Creates a new org through a self-serve sign-up. CreateOrg first normalises and checks the form
 * and reads the control plane's legal texts again, requiring them to match what was shown. It then
 * claims the profile file, initialises a profile with a device key, registers a passkey and sends
 * the sign-up along with the acceptances. Once the file is claimed, a MadeProfile guard removes
 * the file, its lock and any store key it names on every return until Keep is called after a
 * successful save. ClaimProfileFile and HalfMade together decide whether a file already at the
 * path may be taken over.
 */
#include "control/cliprofile/neworg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>

#include <fmt/format.h>
#include <re2/re2.h>

#include "control/adminclient/outcome.h"
#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/files.h"
#include "control/base/json.h"
#include "control/base/quote.h"
#include "control/cliprofile/profile.h"
#include "control/cliprofile/rp.h"
#include "control/cliprofile/saved.h"
#include "control/cliprofile/text.h"
#include "control/devkey/devkey.h"
#include "control/protocol/display_name.h"
#include "control/protocol/invite.h"
#include "control/protocol/labels.h"
#include "control/signin/passkey.h"
#include "control/signin/platform.h"

namespace orvane::cliprofile {

namespace fs = std::filesystem;
using base::json::Ordered;
using base::json::Value;

namespace {

using text::Arg;
using text::Lower;
using text::Str;
using text::Trim;

}  // namespace

// The client gets only a base URL, with no profile, org or key attached, so this read works before
// any sign-in exists.
base::Result<adminclient::SignupTerms> ReadLegal(const base::Context& ctx, const std::string& api) {
  adminclient::Client c;
  c.BaseURL = api;
  return c.Legal(ctx);
}

bool SameTexts(const std::vector<adminclient::LegalText>& shown,
               const std::vector<adminclient::LegalText>& current) {
  // The size check comes first so the loop can index both vectors at the same position; entries
  // are matched by position, so the same texts in another order fail.
  if (shown.size() != current.size()) return false;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    // Ids and versions must match exactly, but digests "AB12" and "ab12" count as equal.
    if (shown[i].ID != current[i].ID || shown[i].Version != current[i].Version ||
        Lower(shown[i].SHA256) != Lower(current[i].SHA256))
      return false;
  }
  return true;
}

std::string SignupLine(const NewOrg& n, const std::string& path) {
  // The register flag is appended only when the form asks for it, so the line reproduces the
  // form's choices.
  return fmt::format(
      "orvane signup --profile {} --new-org {} --org-name {} --name {} --ident {}{} --accept-terms",
      Arg(path), Arg(n.Handle), Arg(n.Name), Arg(n.Person), Arg(n.Ident),
      n.Register ? " --register" : "");
}

// Every acceptance carries the same atMs, and digests are lowercased whatever case the controller
// gave; an empty list marshals to "[]", though CreateOrg refuses empty texts before calling this.
std::string Acceptances(const std::vector<adminclient::LegalText>& shown, std::int64_t atMs) {
  Ordered accepted = Ordered::array();
  for (const auto& t : shown) {
    Ordered a = Ordered::object();
    a["doc"] = t.ID;
    a["version"] = t.Version;
    a["sha256"] = Lower(t.SHA256);
    a["at"] = atMs;
    accepted.push_back(std::move(a));
  }
  return base::json::Marshal(accepted);
}

base::Status ClaimProfileFile(const std::string& path) {
  // The descriptor is only needed to create the file, so it is closed at once and the file stays
  // empty.
  auto fd = base::files::CreateOwnerOnly(path, 0600);
  if (fd) {
    ::close(*fd);
    return {};
  }
  // lstat does not follow links, so a symlink at the path is not S_ISREG and is never taken over.
  struct stat st {};
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  // An empty file needs its own test, because Load rejects an incomplete profile and HalfMade is
  // false for it.
  if (exists && S_ISREG(st.st_mode) && (st.st_size == 0 || HalfMade(path))) return {};
  // Anything else already there, such as a signed-in profile, a directory or a link, counts as a
  // saved sign-in.
  if (exists) return ErrSignInSaved;
  // Nothing exists at the path, so the creation error itself is passed on.
  return fd.error();
}

MadeProfile::~MadeProfile() {
  if (!kept_) DropMadeProfile(path_);
}

bool HalfMade(const std::string& path) {
  auto p = Load(path);
  // Load fails for an empty or incomplete file, so only a complete profile with no org and no
  // sign-in counts.
  return p && p->Org.empty() && !SignedIn(*p);
}

void DropMadeProfile(const std::string& path) {
  // Only a key with a name and an empty store is deleted through devkey; browser-kept keys and
  // software seeds are left alone, and a file that fails to load is still removed without touching
  // any key.
  if (auto p = Load(path); p && !p->KeyName.empty() && p->KeyStore.empty()) {
    (void)devkey::Delete(p->KeyName);
  }
  // The error_code overloads keep a missing file or lock from throwing inside a destructor.
  std::error_code ec;
  fs::remove(path, ec);
  // The lock beside it was made for this profile alone.
  fs::remove(CtrLockFile(path), ec);
}

NewOrgOutcome CreateOrg(const base::Context& ctx, const std::string& folder, const NewOrg& form,
                        bool agreed, const std::vector<adminclient::LegalText>& shown,
                        const std::function<void()>& passkey, base::TimePoint now,
                        const NewOrgDeps& deps) {
  // The steady clock times the run for Ms; the now parameter is used only for the At stamp.
  const auto start = std::chrono::steady_clock::now();
  NewOrg n = form;
  n.Name = Trim(n.Name);
  n.Person = Trim(n.Person);
  n.Ident = Trim(n.Ident);
  // The handle is lowered before the path is built, so " Acme " becomes folder/acme.json and the
  // command line shows acme.
  n.Handle = Lower(Trim(n.Handle));
  const std::string path = (fs::path(folder) / (n.Handle + ".json")).string();

  NewOrgOutcome out;
  NewOrgOutcome& e = out;
  e.Path = path;
  e.Command = SignupLine(n, path);
  e.At = base::FormatRFC3339UTC(now);
  // Every outcome that ends here takes its exit status from OK and Code, and Ms is measured at
  // return.
  auto finish = [&]() -> NewOrgOutcome {
    e.Exit = adminclient::ExitOf(e.OK, e.Code);
    e.Ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    return out;
  };
  auto fail = [&](const std::string& why, const std::string& code = "error") {
    e.OK = false;
    e.Code = code;
    e.Error = why;
    return finish();
  };

  if (folder.empty()) return fail("this computer has no folder for the console's sign-ins");
  if (!agreed) return fail(fmt::format("to create {}, read the texts and tick the box", n.Handle), "refused");
  if (!protocol::ValidHandle(n.Handle) || ReservedName(n.Handle))
    return fail(fmt::format("the handle {} is lowercase letters, digits and dashes", base::Quote(n.Handle)));
  if (n.Person.empty()) return fail("your name is required");
  if (!protocol::validDisplayName(n.Person, false)) return fail("your name is required (a display name)");
  if (!n.Name.empty()) {
    if (auto st = protocol::validDisplayName(n.Name, false); !st)
      return fail(fmt::format("the org's name: {}", st.error().Message()));
  }
  // The first character must be a letter or digit, followed by 1 to 62 more characters: "a" fails
  // and "ab" passes.
  static const RE2 identRE("^[a-z0-9][a-z0-9._-]{1,62}$");
  if (!RE2::FullMatch(n.Ident, identRE))
    return fail("how you sign in is 2-63 lowercase letters, digits, dots, dashes or underscores");

  // The texts are read again: what is accepted is what control pins now.
  auto terms = ReadLegal(ctx, Trim(n.API));
  if (!terms) {
    if (base::Is(terms.error(), adminclient::ErrNoSignups)) return fail(terms.error().Message(), "refused");
    return fail(terms.error().Message());
  }
  // A controller that returns no texts is treated the same as one that refuses sign-ups.
  if (terms->Texts.empty()) return fail(adminclient::ErrNoSignups.Message(), "refused");
  if (!SameTexts(shown, terms->Texts))
    return fail("the terms changed since the form opened: read them again", "refused");
  // The acceptance time comes from the wall clock at this point, not from the now parameter.
  const std::string accepted = Acceptances(shown, base::UnixMillis(base::Clock::now()));

  InitOptions opts = NewSignInOptions(n.API, "", n.Aud, n.RPID, false);
  // The relying party is checked before the folder or the file is touched, so a bad one leaves
  // nothing on disk.
  if (auto rp = CheckRP(opts.API, opts.RPID, ""); !rp) return fail(rp.error().Message());
  if (auto st = base::files::MakeDirs(folder, 0700); !st) return fail(st.error().Message());

  if (auto st = ClaimProfileFile(path); !st) {
    if (base::Is(st.error(), ErrSignInSaved))
      return fail(fmt::format("a sign-in for {} is already saved on this computer ({})", n.Handle, path));
    return fail(st.error().Message());
  }
  // From here on, a sign-up that isn't made leaves neither the file nor its key.
  MadeProfile claimed(path);

  auto inited = Init(path, opts);
  if (!inited) return fail(inited.error().Message());
  Profile p = inited->Profile;
  auto client = Client(p);
  if (!client) return fail(client.error().Message());
  // A platform supplied in deps replaces the system one.
  auto platform = deps.Platform ? deps.Platform() : signin::NewPlatform();
  if (!platform) return fail(platform.error().Message());
  auto rp = p.RP();
  if (!rp) return fail(rp.error().Message());

  const std::string nonce = adminclient::NewNonce();
  std::string challenge;
  // With registration, the challenge binds the nonce to the audience, the handle, the org name and
  // the new key id; without it, the challenge is the nonce's decoded raw bytes.
  if (n.Register) {
    challenge = protocol::NewOrgRegisterChallenge(nonce, p.Aud, n.Handle, n.Name, inited->KeyID);
  } else {
    auto raw = base::Base64URLDecode(nonce);
    if (!raw) return fail(raw.error().Message());
    challenge = *raw;
  }
  // Sixteen random bytes form the passkey's user handle; they are sent base64-encoded as
  // user_handle.
  const std::string userHandle = base::RandomBytes(16);
  if (passkey) passkey();
  const std::string label =
      protocol::PasskeyLabel(n.Person, protocol::OrgLabel(n.Name, n.Handle, ""), true);
  auto reg = (*platform)->Register(signin::RP{rp->ID, rp->Origin, rp->Name},
                                   signin::User{userHandle, label, label}, challenge);
  if (!reg) return fail(reg.error().Message());

  Ordered newOrg = Ordered::object();
  newOrg["handle"] = n.Handle;
  if (!n.Name.empty()) newOrg["display_name"] = n.Name;
  newOrg["name"] = n.Person;
  newOrg["ident"] = n.Ident;
  if (n.Register) newOrg["register"] = true;
  // Each value is already JSON text: strings are encoded, the new-org object is marshalled and the
  // registration is passed as is.
  std::map<std::string, std::string> fields;
  fields["display_name"] = base::json::String(n.Person);
  fields["device_os"] = base::json::String(DeviceOS());
  fields["device_name"] =
      base::json::String(deps.DeviceName.empty() ? DeviceName() : deps.DeviceName);
  fields["key_kind"] = base::json::String(p.KeyKind());
  fields["user_handle"] = base::json::String(base::Base64Encode(userHandle));
  fields["registration"] = *reg;
  fields["new_org"] = base::json::Marshal(newOrg);
  fields["accepted"] = accepted;
  auto resp = (*client)->SignupWith(ctx, nonce, fields);
  if (!resp) return fail(resp.error().Message());
  // When the controller refuses, the exit status comes from ExitCode of its code rather than from
  // finish, and the guard still drops the profile.
  if (!resp->OK) {
    std::string why = resp->Error;
    if (n.Register && why.starts_with("the passkey registration")) {
      why = fmt::format("{} (this controller may be older than v0.9.26: creating an org here needs "
                        "v0.9.26 or later)",
                        why);
    }
    e.Code = resp->Code.empty() ? "error" : resp->Code;
    e.Error = why;
    e.OK = false;
    e.Exit = adminclient::ExitCode(e.Code);
    e.Ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    return out;
  }
  std::string orgID, approval, registerErr;
  // A result that is missing or not an object leaves orgID empty, and the check below turns that
  // into a failure.
  if (resp->Result && resp->Result->is_object()) {
    const Value& r = *resp->Result;
    orgID = Str(r, "org");
    registerErr = Str(r, "register_error");
    if (auto g = r.find("register"); g != r.end() && g->is_object()) {
      if (auto a = g->find("approval"); a != g->end() && a->is_object()) approval = Str(*a, "id");
    }
  }
  if (orgID.empty()) return fail("control made the org but didn't say its id");

  // Setting the org before saving means the kept profile is no longer HalfMade and cannot be
  // claimed again.
  p.Org = n.Handle;
  (*client)->Org = n.Handle;
  if (auto id = signin::CredentialID(*reg); !id.empty()) p.PasskeyID = id;
  // The client's counter, when it has one, holds the last value it reserved; otherwise the
  // profile's own counter is kept.
  const std::uint64_t last = (*client)->Counter ? (*client)->Counter->Last() : p.Ctr;
  if (auto st = p.Keep(path, last, (*client)->Session); !st) return fail(st.error().Message());
  // No failure return follows this point, so the guard is released only after the profile is
  // saved.
  claimed.Keep();

  // The side files are best-effort: a failed write here does not turn the sign-up into a failure.
  if (!n.Name.empty()) (void)base::files::WriteFileAtomic(NameFile(path), CleanName(n.Name) + "\n");
  // The org id file is written only for ids that start with "org_".
  if (orgID.starts_with("org_"))
    (void)base::files::WriteFileAtomic(OrgIDFile(path), n.Handle + " " + orgID + "\n");

  e.OK = true;
  e.Code.clear();
  e.Error.clear();
  e.OrgID = orgID;
  // Reg is filled only when registration was asked for, with the approval id or, failing that, an
  // error.
  if (n.Register) {
    out.Reg.Org = orgID;
    if (!approval.empty()) out.Reg.Approval = approval;
    else out.Reg.Error = registerErr.empty() ? "control made no registry request" : registerErr;
  }
  // File is set only on success, unlike Path, which is set on every outcome.
  out.File = n.Handle + ".json";
  return finish();
}

}  // namespace orvane::cliprofile
