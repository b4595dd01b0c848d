/*
 * Turns invite links into join cards, converts cards and join outcomes to and from JSON, and runs
 * a join. Join parses the link and checks the name and folder. It prepares the profile file with
 * JoinProfile, which confirms the link against the card the person was shown, then signs up and
 * reports an entry that is OK, pending or failed. A Cleanup guard removes a file the join created
 * unless the outcome keeps it.
 */
#include "console/session/join.h"

#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>

#include "console/session/signup.h"
#include "console/session/text.h"
#include "control/base/files.h"
#include "control/base/quote.h"
#include "control/cliprofile/url.h"
#include "control/protocol/display_name.h"
#include "control/protocol/invite.h"

namespace orvane::session {

namespace fs = std::filesystem;
using base::json::Ordered;
using base::json::Value;

using text::Str;
using text::Trim;

namespace {

// True only for an object whose key holds a JSON true.
bool boolean(const Value& o, const char* k) {
  if (!o.is_object()) return false;
  auto it = o.find(k);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

// The fields of the card that the link itself says.
bool sameLink(const JoinCard& a, const JoinCard& b) {
  // Name, Computer, Agent, Command and Error come from lookups or the page and are left out, as is
  // Passkey, which follows from Control.
  return a.Control == b.Control && a.Controller == b.Controller && a.Org == b.Org &&
         a.SSO == b.SSO && a.ClientID == b.ClientID && a.Role == b.Role && a.Person == b.Person &&
         a.Approve == b.Approve;
}

}  // namespace

Ordered ToJSON(const JoinCard& c) {
  Ordered o = Ordered::object();
  auto put = [&](const char* k, const std::string& v) {
    // Empty strings and false flags are omitted, so the page sees only keys that are set.
    if (!v.empty()) o[k] = v;
  };
  put("control", c.Control);
  put("controller", c.Controller);
  put("org", c.Org);
  put("name", c.Name);
  put("passkey", c.Passkey);
  put("sso", c.SSO);
  put("client_id", c.ClientID);
  put("role", c.Role);
  put("person", c.Person);
  if (c.Approve) o["approve"] = true;
  put("computer", c.Computer);
  if (c.Agent) o["agent"] = true;
  put("command", c.Command);
  put("error", c.Error);
  return o;
}

JoinCard JoinCardFromJSON(const Value& v) {
  JoinCard c;
  c.Control = Str(v, "control");
  c.Controller = Str(v, "controller");
  c.Org = Str(v, "org");
  c.Name = Str(v, "name");
  c.Passkey = Str(v, "passkey");
  c.SSO = Str(v, "sso");
  c.ClientID = Str(v, "client_id");
  c.Role = Str(v, "role");
  c.Person = Str(v, "person");
  c.Approve = boolean(v, "approve");
  c.Computer = Str(v, "computer");
  c.Agent = boolean(v, "agent");
  c.Command = Str(v, "command");
  c.Error = Str(v, "error");
  return c;
}

Ordered ToJSON(const Joined& j) {
  Ordered o = ToJSON(static_cast<const Made&>(j));
  if (j.Pending) {
    Ordered p = Ordered::object();
    p["role"] = j.Pending->Role;
    if (!j.Pending->OwnerBindHash.empty()) p["owner_bind_hash"] = j.Pending->OwnerBindHash;
    if (!j.Pending->OrgLabel.empty()) p["org_label"] = j.Pending->OrgLabel;
    o["pending"] = std::move(p);
  }
  if (j.Done) {
    Ordered d = Ordered::object();
    if (!j.Done->AdminDevice.empty()) d["admin_device"] = j.Done->AdminDevice;
    if (!j.Done->TechDevice.empty()) d["tech_device"] = j.Done->TechDevice;
    if (!j.Done->Fallback.empty()) d["fallback"] = j.Done->Fallback;
    if (!j.Done->Tunnels.empty()) d["tunnels"] = j.Done->Tunnels;
    o["done"] = std::move(d);
  }
  return o;
}

JoinCard ReadJoinLink(const std::string& text) {
  JoinCard c;
  auto link = protocol::ParseInviteLink(text);
  if (!link) {
    c.Error = link.error().Message();
    return c;
  }
  c.Control = link->API;
  c.Controller = link->Controller;
  c.Org = link->Org;
  c.SSO = link->Issuer;
  c.ClientID = link->ClientID;
  c.Role = link->Role;
  c.Person = link->Name;
  c.Approve = link->Approve;
  // Passkey is the API URL's hostname; an API that doesn't parse as a URL leaves it empty.
  if (auto u = cliprofile::detail::ParseURL(link->API)) c.Passkey = u->Hostname();
  return c;
}

JoinOutcome Join(const base::Context& ctx, const std::string& folder, const std::string& linkText,
                 const JoinCard& shown, const std::string& typed,
                 const std::function<void()>& passkey,
                 const std::function<void(const std::string&)>& browser, base::TimePoint now,
                 const JoinDeps& deps) {
  const auto start = std::chrono::steady_clock::now();
  JoinOutcome out;
  app::Entry& e = out.Entry;
  const std::string name0 = Trim(typed);
  e.Command = "orvane join --profile <profile> " + linkText;
  e.At = base::FormatRFC3339UTC(now);
  auto finish = [&]() -> JoinOutcome {
    e.Exit = app::ExitOf(e.OK, e.Code);
    // A pending join always exits with 3, whatever ExitOf gives.
    if (e.Code == "pending") e.Exit = 3;
    e.Ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    return out;
  };
  auto fail = [&](const std::string& why) {
    e.OK = false;
    e.Code = "error";
    e.Error = why;
    // Clearing File keeps the page from being pointed at a file the Cleanup guard may drop.
    out.File.clear();
    return finish();
  };

  auto link = protocol::ParseInviteLink(linkText);
  if (!link) return fail(link.error().Message());
  std::string name = name0;
  // Version 2 links carry the name, so the typed one is ignored. A link with neither a name nor an
  // issuer fails.
  if (link->V2()) {
    name = link->Name;
    if (link->Name.empty() && link->Issuer.empty()) return fail("this invite names no one: ask the Admin for a new one");
  }
  const std::string stem = OrgRef(link->Org);
  if (folder.empty()) return fail("this computer has no folder for the console's sign-ins");
  // A version 1 link needs a typed name. A version 2 link with an issuer and no name goes on with
  // an empty name.
  if (!name.empty()) {
    if (!protocol::validDisplayName(name, false)) return fail("your name is required (a display name)");
  } else if (!link->V2()) {
    return fail("your name is required");
  }
  // The stem is checked before any folder is created.
  if (!FileStemOK(stem)) return fail(fmt::format("the link's org {} can't name a file", base::Quote(link->Org)));
  const std::string file = stem + ".json";
  const std::string path = (fs::path(folder) / file).string();
  e.Command = "orvane join --profile " + path + " " + linkText;
  if (auto st = base::files::MakeDirs(folder, 0700); !st) return fail(st.error().Message());

  // A file that existed before the join is never removed; only a file this join created is dropped
  // when keep stays false.
  const bool before = SavedFile(path);
  bool keep = false;
  struct Cleanup {
    const std::string& path;
    bool before;
    bool& keep;
    ~Cleanup() {
      if (!keep && !before) DropMadeProfile(path);
    }
  } cleanup{path, before, keep};

  // Parses the link that JoinProfile hands back again and requires every link-derived field to
  // match the card shown. A link that differs from what the person saw stops the join.
  auto confirm = [&](const protocol::InviteLink& parsed) {
    JoinCard again = ReadJoinLink(parsed.String());
    return again.Error.empty() && sameLink(again, shown);
  };
  auto prepared = cliprofile::JoinProfile(path, linkText, "tpm", confirm);
  if (!prepared) return fail(prepared.error().Message());

  cliprofile::SignupOptions so;
  so.Invite = prepared->Code;
  so.Name = name;
  so.DeviceName = deps.SignIn.DeviceName.empty() ? cliprofile::DeviceName() : deps.SignIn.DeviceName;
  so.SSO = prepared->SSO;
  so.Platform = deps.SignIn.Platform;
  so.Flow = deps.SignIn.Flow;
  so.OrgName = deps.OrgName;
  so.Link = *link;
  so.Join = std::make_shared<cliprofile::AgentJoinProver>(deps.AgentExe);
  cliprofile::SignupPrompt prompt{passkey, browser};
  auto res = cliprofile::Signup(ctx, path, so, prompt);
  if (!res) return fail(res.error().Message());

  const auto& resp = res->Resp;
  auto text = [&](const char* k) {
    return resp.Result && resp.Result->is_object() ? Str(*resp.Result, k) : std::string();
  };
  // A pending result keeps the file and reports its name, so the join can finish once the owner
  // approves.
  if (resp.Result && resp.Result->is_object() && resp.Result->contains("pending") &&
      !(*resp.Result)["pending"].is_null()) {
    keep = true;
    e.OK = false;
    e.Code = "pending";
    e.Error = resp.Error;
    out.Pending = JoinPending{text("role"), text("owner_bind_hash"), res->OrgLabel};
    out.File = file;
    return finish();
  }
  // A refused response skips finish and takes its exit from ExitCode. keep stays false, so a newly
  // made file is removed.
  if (!resp.OK) {
    e.OK = false;
    e.Code = resp.Code.empty() ? "error" : resp.Code;
    e.Error = resp.Error;
    e.Ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    e.Exit = adminclient::ExitCode(e.Code);
    return out;
  }
  keep = true;
  // A name file is written only when the shown name differs from the org id. A failed write is
  // ignored.
  if (!shown.Name.empty() && shown.Name != shown.Org)
    (void)base::files::WriteFileAtomic(NameFile(path), CleanName(shown.Name) + "\n");
  e.OK = true;
  e.Code.clear();
  e.AdminDevice = text("admin_device_state");
  if (res->V2) {
    JoinDone d{text("admin_device_state"), text("tech_device_state"), text("fallback"), ""};
    // With no tech key id, Tunnels carries the reason the tech step was skipped.
    if (res->Tech.Kid.empty()) d.Tunnels = res->Tech.Skipped;
    out.Done = d;
  }
  out.File = file;
  return finish();
}

}  // namespace orvane::session
