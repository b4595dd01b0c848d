/*
 * Builds the local agent's argument list from checked flags, runs the agent and reads its output
 * one JSON line at a time. `Args` rejects bad flags before anything starts. `Runner::Run` then
 * refuses a missing program, hands each matching "event" line to `onEvent` as it arrives, and
 * keeps the last matching "result" line. Lines with another schema or verb are dropped. When no
 * result comes, `Version` and `Older` decide between "agent_too_old" and "no_answer". The `ToJSON`
 * and `FromJSON` functions move the same records to and from JSON and leave out empty fields.
 */
#include "console/agent/agent.h"

#include <sys/stat.h>

#include <array>
#include <cstdlib>

#include <re2/re2.h>

#include "control/command/command.h"
#include "control/base/process.h"
#include "control/base/quote.h"
#include "control/base/settings.h"
#include "control/base/utf8.h"

namespace orvane::agent {
namespace {

// Walks the text by decoded code points, not bytes, so a multi-byte character in the 0x80–0x9F
// range is caught as well as 0x00–0x1F and 0x7F. A sequence `Decode` marks invalid is stepped over
// by its width and never counts.
bool hasControl(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto r = base::utf8::Decode(s, i);
    if (r.valid && (r.value <= 0x1F || (r.value >= 0x7F && r.value <= 0x9F))) return true;
    i += r.width;
  }
  return false;
}

// One to 128 characters: a letter or digit first, then letters, digits, '.', '_' or '-'. So
// "-acme" and "" both fail. Built once, on first use.
const RE2& orgRE() {
  static const RE2 re("^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$");
  return re;
}
// Like the org pattern, but at most 64 characters and no '.'. A leading '_' fails, as in "_x".
const RE2& approvalRE() {
  static const RE2 re("^[A-Za-z0-9][A-Za-z0-9_-]{0,63}$");
  return re;
}

// `Schema` and `Kind` keep their defaults, so a failure prints as an ordinary result with ok
// false.
Result fail(std::string_view verb, std::string code, std::string message) {
  Result r;
  r.Verb = std::string(verb);
  r.OK = false;
  r.Error = ErrorRec{std::move(code), std::move(message)};
  return r;
}

// A missing key and a key holding a non-string both read as "", so callers can't tell them apart.
std::string str(const base::json::Value& v, const char* key) {
  if (v.contains(key) && v[key].is_string()) return v[key].get<std::string>();
  return {};
}

// `RemainingS` is set only for an integer. `Networks` is set whenever "networks" is a list, even
// an empty one, and non-string entries in it are dropped.
Org orgFromJSON(const base::json::Value& v) {
  Org o;
  o.Handle = str(v, "handle");
  o.OrgID = str(v, "org_id");
  o.State = str(v, "state");
  o.Approval = str(v, "approval");
  o.Mint = str(v, "mint");
  o.NotAfter = str(v, "not_after");
  if (v.contains("remaining_s") && v["remaining_s"].is_number_integer())
    o.RemainingS = v["remaining_s"].get<std::int64_t>();
  if (v.contains("networks") && v["networks"].is_array()) {
    std::vector<std::string> nets;
    for (const auto& n : v["networks"])
      if (n.is_string()) nets.push_back(n.get<std::string>());
    o.Networks = std::move(nets);
  }
  return o;
}

// A line without a boolean "ok" is no result at all (nullopt), so `Run` keeps whatever result it
// read before. Non-object entries in "orgs" are skipped.
std::optional<Result> resultFromJSON(const base::json::Value& v) {
  Result r;
  r.Verb = str(v, "verb");
  if (!v.contains("ok") || !v["ok"].is_boolean()) return std::nullopt;
  r.OK = v["ok"].get<bool>();
  if (v.contains("org") && v["org"].is_object()) r.OrgRec = orgFromJSON(v["org"]);
  if (v.contains("orgs") && v["orgs"].is_array()) {
    std::vector<Org> orgs;
    for (const auto& o : v["orgs"])
      if (o.is_object()) orgs.push_back(orgFromJSON(o));
    r.Orgs = std::move(orgs);
  }
  if (v.contains("error") && v["error"].is_object()) {
    r.Error = ErrorRec{str(v["error"], "code"), str(v["error"], "message")};
  }
  return r;
}

}  // namespace

// Empty strings and zero `Hours` are left out, so `FlagsFromJSON` reads the object back to the
// same `Flags`.
base::json::Ordered FlagsToJSON(const Flags& f) {
  base::json::Ordered o = base::json::Ordered::object();
  if (!f.Org.empty()) o["org"] = f.Org;
  if (!f.Reason.empty()) o["reason"] = f.Reason;
  if (f.Hours != 0) o["hours"] = f.Hours;
  if (!f.Approval.empty()) o["approval"] = f.Approval;
  if (!f.Link.empty()) o["link"] = f.Link;
  if (!f.Name.empty()) o["name"] = f.Name;
  return o;
}

// Anything but an object gives default `Flags`. "hours" is taken from any JSON number.
Flags FlagsFromJSON(const base::json::Value& v) {
  Flags f;
  if (!v.is_object()) return f;
  f.Org = str(v, "org");
  f.Reason = str(v, "reason");
  if (v.contains("hours") && v["hours"].is_number()) f.Hours = v["hours"].get<std::int64_t>();
  f.Approval = str(v, "approval");
  f.Link = str(v, "link");
  f.Name = str(v, "name");
  return f;
}

base::json::Ordered EventToJSON(const Event& e) {
  base::json::Ordered o;
  o["schema"] = e.Schema;
  o["kind"] = e.Kind;
  o["verb"] = e.Verb;
  o["event"] = e.EventName;
  if (!e.Org.empty()) o["org"] = e.Org;
  if (!e.Message.empty()) o["message"] = e.Message;
  if (!e.URL.empty()) o["url"] = e.URL;
  return o;
}

// "handle" and "state" are always written. The other fields appear only when set.
base::json::Ordered OrgToJSON(const Org& org) {
  base::json::Ordered o;
  o["handle"] = org.Handle;
  if (!org.OrgID.empty()) o["org_id"] = org.OrgID;
  o["state"] = org.State;
  if (!org.Approval.empty()) o["approval"] = org.Approval;
  if (!org.Mint.empty()) o["mint"] = org.Mint;
  if (!org.NotAfter.empty()) o["not_after"] = org.NotAfter;
  if (org.RemainingS) o["remaining_s"] = *org.RemainingS;
  if (org.Networks) o["networks"] = *org.Networks;
  return o;
}

// An `Orgs` that is present but empty still prints as an empty "orgs" list. Absent, it prints
// nothing.
base::json::Ordered ResultToJSON(const Result& r) {
  base::json::Ordered o;
  o["schema"] = r.Schema;
  o["kind"] = r.Kind;
  o["verb"] = r.Verb;
  o["ok"] = r.OK;
  if (r.OrgRec) o["org"] = OrgToJSON(*r.OrgRec);
  if (r.Orgs) {
    base::json::Ordered list = base::json::Ordered::array();
    for (const auto& org : *r.Orgs) list.push_back(OrgToJSON(org));
    o["orgs"] = list;
  }
  if (r.Error) {
    base::json::Ordered e;
    e["code"] = r.Error->Code;
    e["message"] = r.Error->Message;
    o["error"] = e;
  }
  return o;
}

// The flags each verb takes are fixed. "list" takes none, "down" an org, "mint" org, reason, hours
// and approval, "register" org, link and name. Other flags are ignored. Example: "mint" with Org
// "acme" and Hours 2 gives tech mint --org acme --hours 2 --json.
base::Result<std::vector<std::string>> Args(std::string_view verb, const Flags& f) {
  std::vector<std::string> out = {"tech", std::string(verb)};
  // An empty `Org` fails too, since the pattern needs at least one character.
  auto org = [&]() -> base::Status {
    if (!RE2::FullMatch(f.Org, orgRE()))
      return base::Error("--org " + base::Quote(f.Org) + " isn't an org handle");
    out.push_back("--org");
    out.push_back(f.Org);
    return {};
  };
  auto control = [](std::string_view name, std::string_view v) -> base::Status {
    if (hasControl(v)) return base::Error("--" + std::string(name) + " holds a control character");
    return {};
  };
  if (verb == "list") {
  } else if (verb == "down") {
    ORVANE_CHECK(org());
  } else if (verb == "mint") {
    ORVANE_CHECK(org());
    ORVANE_CHECK(control("reason", f.Reason));
    // The reason is checked for control characters before the empty test. An empty reason is
    // simply left out.
    if (!f.Reason.empty()) {
      out.push_back("--reason");
      out.push_back(f.Reason);
    }
    // The range is checked on every mint, so an unset `Hours` of 0 is a usage error.
    if (f.Hours < 1 || f.Hours > 10) return base::Error("--hours must be 1 to 10");
    out.push_back("--hours");
    out.push_back(std::to_string(f.Hours));
    if (!f.Approval.empty()) {
      if (!RE2::FullMatch(f.Approval, approvalRE()))
        return base::Error("--approval " + base::Quote(f.Approval) + " isn't an approval id");
      out.push_back("--approval");
      out.push_back(f.Approval);
    }
  } else if (verb == "register") {
    ORVANE_CHECK(org());
    if (!f.Link.empty()) {
      // `rfind` at position 0 is a prefix test.
      if (f.Link.rfind("orvane://join?", 0) != 0)
        return base::Error("--link must be the org's tech link (orvane://join?...)");
      ORVANE_CHECK(control("link", f.Link));
      out.push_back("--link");
      out.push_back(f.Link);
    }
    ORVANE_CHECK(control("name", f.Name));
    if (!f.Name.empty()) {
      out.push_back("--name");
      out.push_back(f.Name);
    }
  } else {
    // Any other verb fails here, before "--json" is added.
    return base::Error("unknown tech verb " + base::Quote(verb));
  }
  out.push_back("--json");
  return out;
}

// Prints whatever is set, without the checks in `Args`, so hours 11 still prints. Zero hours is
// left out. "list" and unknown verbs get no flags at all.
std::string Line(std::string_view verb, const Flags& f) {
  std::string line = "orvane tech " + std::string(verb);
  auto add = [&](std::string_view flag, std::string_view value) {
    line += " ";
    line += flag;
    line += " ";
    line += value;
  };
  if (verb == "down") {
    if (!f.Org.empty()) add("--org", command::Quote(f.Org));
  } else if (verb == "mint") {
    if (!f.Org.empty()) add("--org", command::Quote(f.Org));
    if (!f.Reason.empty()) add("--reason", command::Quote(f.Reason));
    if (f.Hours != 0) add("--hours", command::Quote(std::to_string(f.Hours)));
    if (!f.Approval.empty()) add("--approval", command::Quote(f.Approval));
  } else if (verb == "register") {
    if (!f.Org.empty()) add("--org", command::Quote(f.Org));
    if (!f.Link.empty()) add("--link", "<tech link>");
    if (!f.Name.empty()) add("--name", command::Quote(f.Name));
  }
  return line;
}

// The parse strips a leading 'v' and everything from the first '-' or '+'. It then needs exactly
// three dot-separated runs of decimal digits. The arrays compare part by part as numbers, so
// "2.0.10" is not older than "2.0.8".
bool Older(std::string_view version, std::string_view least) {
  auto parse = [](std::string_view v) -> std::optional<std::array<unsigned long long, 3>> {
    if (!v.empty() && v[0] == 'v') v.remove_prefix(1);
    std::size_t cut = v.find_first_of("-+");
    if (cut != std::string_view::npos) v = v.substr(0, cut);
    std::array<unsigned long long, 3> parts{};
    int n = 0;
    std::size_t start = 0;
    while (true) {
      std::size_t dot = v.find('.', start);
      std::string_view piece = v.substr(start, dot == std::string_view::npos ? v.npos : dot - start);
      if (n >= 3 || piece.empty()) return std::nullopt;
      unsigned long long val = 0;
      for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        val = val * 10 + static_cast<unsigned long long>(c - '0');
      }
      parts[n++] = val;
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    if (n != 3) return std::nullopt;
    return parts;
  };
  auto a = parse(version);
  auto b = parse(least);
  // If either side can't be read, the agent counts as older.
  if (!a || !b) return true;
  return *a < *b;
}

std::string Installed() {
  // Only an absolute path counts; anything else keeps the installed agent.
  if (const char* dev = std::getenv(settings::kAgentPathEnv); dev != nullptr && dev[0] == '/') return dev;
  // Taken when the environment variable is unset, empty or relative.
  return std::string(settings::kAgentInstallPath);
}

// Runs "version --json" under the short deadline, and the last line carrying a string "version"
// wins. A failed run, a timed-out run, or a run that printed no version all give nullopt.
std::optional<std::string> Runner::Version(const base::Context& ctx) const {
  base::ProcessOptions opts;
  opts.argv = {Exe, "version", "--json"};
  opts.timeout = Short;
  std::optional<std::string> version;
  auto out = base::RunLines(ctx, opts, [&](std::string_view line) {
    auto v = base::json::Parse(line);
    if (v && v->is_object() && v->contains("version") && (*v)["version"].is_string())
      version = (*v)["version"].get<std::string>();
  });
  if (!out || out->timedOut) return std::nullopt;
  return version;
}

Runner::Outcome Runner::Run(const base::Context& ctx, std::string_view verb, const Flags& flags,
                            const std::function<void(const Event&)>& onEvent) const {
  auto args = Args(verb, flags);
  // Argument errors come first and exit 2, so the agent never starts on bad flags.
  if (!args) return {fail(verb, "usage", args.error().Message()), 2};
  struct stat st{};
  // The program must be an absolute path that `stat` finds and that isn't a folder. An empty,
  // relative or missing path all end here.
  if (Exe.empty() || Exe[0] != '/' || ::stat(Exe.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
    return {fail(verb, "no_agent", "Orvane's agent isn't on this computer"), 1};
  }
  base::ProcessOptions opts;
  opts.argv = {Exe};
  opts.argv.insert(opts.argv.end(), args->begin(), args->end());
  // Only "mint" and "register" get the long deadline (300 s by default). The other verbs get 30 s.
  opts.timeout = (verb == "mint" || verb == "register") ? Long : Short;
  std::optional<Result> last;
  auto out = base::RunLines(ctx, opts, [&](std::string_view line) {
    auto v = base::json::Parse(line);
    if (!v || !v->is_object()) return;
    // Lines with another schema, or for another verb, are skipped without error.
    if (str(*v, "schema") != kSchema || str(*v, "verb") != verb) return;
    std::string kind = str(*v, "kind");
    if (kind == "event") {
      Event e;
      e.Verb = std::string(verb);
      e.EventName = str(*v, "event");
      e.Org = str(*v, "org");
      e.Message = str(*v, "message");
      e.URL = str(*v, "url");
      if (onEvent) onEvent(e);
    } else if (kind == "result") {
      // Each readable result replaces the one before, so the last result line wins.
      if (auto r = resultFromJSON(*v)) last = std::move(*r);
    }
  });
  // A failed start, a timeout or a cancel outweighs any result already read.
  if (!out) return {fail(verb, "error", out.error().Message()), 1};
  if (out->timedOut) return {fail(verb, "timeout", "the agent didn't finish in time"), 1};
  if (out->canceled) return {fail(verb, "canceled", "the agent command was cancelled"), 1};
  if (last) {
    // The agent's own exit code is kept, and 1 is used when it has none. A zero exit with ok false
    // becomes 1. Example: a result with ok false and exit 3 returns 3.
    int code = out->exitCode.value_or(1);
    if (code == 0 && !last->OK) code = 1;
    return {*last, code};
  }
  // Only a version that was read and is older gives "agent_too_old". When no version was read at
  // all, the answer is "no_answer".
  auto version = Version(ctx);
  if (version && Older(*version, kLeastVersion)) {
    return {fail(verb, "agent_too_old",
                 "the agent on this computer is " + *version + ", older than " +
                     std::string(kLeastVersion)),
            1};
  }
  return {fail(verb, "no_answer", "the agent gave no answer"), 1};
}

}  // namespace orvane::agent
