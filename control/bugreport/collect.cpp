/*
 * Builds a bug report from a person's draft, optionally adding diagnostics from the local agent
 * program. RunAgentDiag runs the agent through RunProcessLines, picks its answer out of the output
 * and turns every failure into a note. Collect parses the draft, copies versions and OS details
 * from the diagnostics into the input for Build, and gathers the notes.
 */
#include "control/bugreport/collect.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <re2/re2.h>

#include "control/bugreport/agent_process.h"
#include "control/bugreport/text.h"

namespace orvane::bugreport {

namespace {

// Maps uname machine names to short names, for example x86_64 to amd64. Unknown names pass through
// unchanged.
std::string archName() {
  utsname u{};
  if (::uname(&u) != 0) return "unknown";
  std::string m = u.machine;
  if (m == "x86_64") return "amd64";
  if (m == "aarch64" || m == "arm64") return "arm64";
  if (m == "i386" || m == "i686") return "386";
  if (m.starts_with("arm")) return "arm";
  return m;
}

// Returns v[a][b] when both levels exist with the right types, otherwise "".
std::string stringAt(const base::json::Value& v, const char* a, const char* b) {
  auto x = v.find(a);
  if (x == v.end() || !x->is_object()) return "";
  auto y = x->find(b);
  if (y == x->end() || !y->is_string()) return "";
  return y->get<std::string>();
}

std::string joinKinds(const std::vector<redact::Kind>& kinds) {
  std::string s;
  for (auto k : kinds) {
    if (!s.empty()) s += ',';
    s += redact::KindName(k);
  }
  return s;
}

}  // namespace

std::string InstalledAgentExe() { return std::string(kInstalledAgentPath); }

std::string RunningOS() {
  utsname u{};
  std::string os = ::uname(&u) == 0 ? detail::LowerASCII(u.sysname) : "linux";
  return os + "/" + archName();
}

AgentDiag RunAgentDiag(const base::Context& ctx, const std::string& program,
                       const std::vector<redact::Kind>& unmask, std::chrono::milliseconds limit) {
  auto note = [](std::string n) { return AgentDiag{std::nullopt, std::move(n)}; };
  if (program.empty())
    return note(
        "no Orvane agent is installed where this CLI looks; the report goes without device "
        "diagnostics (--agent-exe <path> names one)");
  // Each of these checks returns a note without starting anything.
  if (program.front() != '/')
    return note("--agent-exe must be an absolute path; the report goes without device diagnostics");
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
    return note("no Orvane agent at " + program + "; the report goes without device diagnostics");

  std::vector<std::string> args{"tech", "diag", "--json"};
  if (!unmask.empty()) {
    args.push_back("--unmask");
    args.push_back(joinKinds(unmask));
  }
  if (limit.count() <= 0) limit = kAgentDiagTimeout;

  std::optional<base::json::Value> answer;
  auto outcome = RunProcessLines(ctx, program, args, limit, [&](std::string_view line) {
    base::json::Value v;
    try {
      v = base::json::Value::parse(line.begin(), line.end());
    } catch (const std::exception&) {
      return;  // a log line, not the answer
    }
    // Lines that fail to parse, or objects of another schema, kind or verb, are skipped. Matching
    // lines are merged key by key, and later keys overwrite earlier ones.
    if (!v.is_object() || v.value("schema", base::json::Value()) != "orvane.tech.v1" ||
        v.value("kind", base::json::Value()) != "result" ||
        v.value("verb", base::json::Value()) != "diag")
      return;
    if (!answer) answer = base::json::Value::object();
    for (auto it = v.begin(); it != v.end(); ++it) (*answer)[it.key()] = it.value();
  });

  // These are checked before the answer, so an answer that arrived before a timeout is still
  // dropped. A read error matters only when no answer came.
  if (outcome.StartError) return note("the agent didn't run: " + *outcome.StartError);
  if (outcome.TimedOut)
    return note("the agent's diagnostics didn't finish in time; the report goes without them");
  if (outcome.Canceled)
    return note(
        "the agent's diagnostics were stopped before they finished; the report goes without them");
  if (!answer) {
    if (outcome.ReadError)
      return note("the agent's answer couldn't be read (" + *outcome.ReadError +
                  "); the report goes without device diagnostics");
    return note("the agent at " + program +
                " gave no diagnostics (an agent older than `tech diag`?); the report goes without "
                "them");
  }
  auto ok = answer->find("ok");
  auto diag = answer->find("diag");
  if (ok != answer->end() && ok->is_boolean() && ok->get<bool>() && diag != answer->end() &&
      diag->is_object()) {
    auto schema = diag->find("schema");
    if (schema != diag->end() && *schema == "orvane.diag.v1") return AgentDiag{*diag, ""};
    return note(
        "the agent's diagnostics are in a shape this CLI doesn't know; the report goes without "
        "them");
  }
  // Only a code of lowercase letters, digits and underscores, starting with a letter and at most
  // 41 characters long, is shown. Anything else becomes "no_diag", so no arbitrary agent text
  // reaches the note.
  static const RE2 codeRe("[a-z][a-z0-9_]{0,40}");
  std::string code = "no_diag";
  auto err = answer->find("error");
  if (err != answer->end() && err->is_object()) {
    auto c = err->find("code");
    if (c != err->end() && c->is_string() && RE2::FullMatch(c->get<std::string>(), codeRe))
      code = c->get<std::string>();
  }
  // Collect spots this case by comparing the note with kNotAdminNote, so the text must stay
  // exactly that constant.
  if (code == "not_admin") return note(std::string(kNotAdminNote));
  return note("the agent refused its diagnostics (" + code + "); the report goes without them");
}

base::Result<Collection> Collect(const base::Context& ctx, const CollectInput& in) {
  ORVANE_TRY(Draft draft, ParseDraft(in.Draft));
  Collection c;
  c.Notes = in.Notes;

  Input bi;
  bi.Draft = std::move(draft);
  bi.Versions = in.Versions;
  bi.OS = in.OS.empty() ? RunningOS() : in.OS;
  bi.Now = in.Now;
  bi.Unmask = in.Unmask;
  bi.Known = in.Known;

  if (in.Device) {
    std::string exe = in.AgentExe;
    if (exe.empty()) exe = in.FindAgent ? in.FindAgent() : InstalledAgentExe();
    AgentDiag got = RunAgentDiag(ctx, exe, in.Unmask, in.Timeout);
    if (!got.Note.empty()) {
      c.Notes.push_back(got.Note);
      if (got.Note == kNotAdminNote) c.NeedsAdmin = true;
    }
    if (got.Diag) {
      // These overwrite the given versions, with "" when a field is missing. The OS string is
      // replaced only when a family is present.
      bi.Versions.Agent = stringAt(*got.Diag, "agent", "version");
      bi.Versions.Nebula = stringAt(*got.Diag, "agent", "nebula_version");
      std::string family = stringAt(*got.Diag, "os", "family");
      if (!family.empty()) {
        std::string build = stringAt(*got.Diag, "os", "build");
        bi.OS = std::string(detail::TrimSpace(family + " " + build + " " + archName()));
      }
      bi.Diag = std::move(got.Diag);
    }
  }

  ORVANE_TRY(c.Report, Build(bi));
  // This note depends on the built report, so it can only be added after Build.
  if (c.Report.Prefilter.Total > 0) c.Notes.emplace_back(kPrefilterNote);
  return c;
}

}  // namespace orvane::bugreport
