/*
 * Converts the web form's JSON into a sign-up record, fetches the legal texts a controller offers,
 * and reads back the texts the page reports as shown. Signup passes the form, the agreement flag
 * and those shown texts to cliprofile::CreateOrg, then repackages its outcome as a history entry
 * plus the made file and registration state. ToJSON and LegalTextsFromJSON use the same five text
 * fields, so a text sent to the page and returned from it comes back with the same values.
 */
#include "console/session/signup.h"

#include "console/session/text.h"

namespace orvane::session {

using base::json::Ordered;
using base::json::Value;

using text::Str;
using text::Trim;

// Every string field goes through Str. Register is true only when "register" is present and holds
// a real boolean true, so a missing, string or numeric value leaves it false.
NewOrg NewOrgFromJSON(const Value& v) {
  NewOrg n;
  n.Name = Str(v, "name");
  n.Handle = Str(v, "handle");
  n.Person = Str(v, "person");
  n.Ident = Str(v, "ident");
  n.API = Str(v, "api");
  n.Aud = Str(v, "aud");
  n.RPID = Str(v, "rp_id");
  // find is used only on an object; any other JSON value leaves Register false.
  if (v.is_object()) {
    auto it = v.find("register");
    n.Register = it != v.end() && it->is_boolean() && it->get<bool>();
  }
  return n;
}

Ordered ToJSON(const adminclient::LegalText& t) {
  Ordered o = Ordered::object();
  o["id"] = t.ID;
  o["title"] = t.Title;
  o["version"] = t.Version;
  o["sha256"] = t.SHA256;
  o["url"] = t.URL;
  return o;
}

// Empty fields are left out. A failed fetch yields only "error", and a good fetch yields no
// "error" key at all.
Ordered ToJSON(const SignupLegal& l) {
  Ordered o = Ordered::object();
  if (!l.Statement.empty()) o["statement"] = l.Statement;
  if (!l.Texts.empty()) {
    Ordered list = Ordered::array();
    for (const auto& t : l.Texts) list.push_back(ToJSON(t));
    o["texts"] = std::move(list);
  }
  if (!l.Error.empty()) o["error"] = l.Error;
  return o;
}

// A non-array value gives an empty list. The brace order id, title, version, sha256, url matches
// the field order of LegalText.
std::vector<adminclient::LegalText> LegalTextsFromJSON(const Value& v) {
  std::vector<adminclient::LegalText> out;
  if (!v.is_array()) return out;
  for (const auto& e : v) {
    out.push_back({Str(e, "id"), Str(e, "title"), Str(e, "version"), Str(e, "sha256"), Str(e, "url")});
  }
  return out;
}

// Every failure is reported in Error rather than as a failed result, and Statement and Texts are
// filled only on success.
SignupLegal FetchLegal(const base::Context& ctx, const std::string& api) {
  SignupLegal out;
  // An api made only of whitespace counts as no controller, and nothing is read.
  const std::string url = Trim(api);
  if (url.empty()) {
    out.Error = "no controller";
    return out;
  }
  auto terms = cliprofile::ReadLegal(ctx, url);
  if (!terms) {
    out.Error = terms.error().Message();
    return out;
  }
  // A controller that answers with no legal texts is treated as one that takes no sign-ups, and
  // the page gets that library error's message.
  if (terms->Texts.empty()) {
    out.Error = adminclient::ErrNoSignups.Message();
    return out;
  }
  out.Statement = terms->Statement;
  out.Texts = terms->Texts;
  return out;
}

SignupOutcome Signup(const base::Context& ctx, const std::string& folder, const NewOrg& form,
                     bool agreed, const std::vector<adminclient::LegalText>& shown,
                     const std::function<void()>& passkey, base::TimePoint now,
                     const SignInDeps& deps) {
  // Of the deps, only the platform and the device name reach CreateOrg.
  cliprofile::NewOrgOutcome made =
      cliprofile::CreateOrg(ctx, folder, form, agreed, shown, passkey, now, {deps.Platform, deps.DeviceName});
  // The command, time, result, code, error, exit status and duration become the history entry; the
  // made file and the registration state are carried beside it.
  SignupOutcome out;
  out.Entry.Command = std::move(made.Command);
  out.Entry.At = std::move(made.At);
  out.Entry.OK = made.OK;
  out.Entry.Code = std::move(made.Code);
  out.Entry.Error = std::move(made.Error);
  out.Entry.Exit = made.Exit;
  out.Entry.Ms = made.Ms;
  out.File = std::move(made.File);
  out.Registering = std::move(made.Reg);
  return out;
}

}  // namespace orvane::session
