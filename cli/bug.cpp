// Bug reports from the terminal: the report guide, a report collected from a draft into a folder
// (the same build, redaction, pre-filter and preview as the console's bug desk), and a collected
// report sent with the passkey.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "cli/commands.h"
#include "cli/show.h"
#include "control/base/http.h"
#include "control/base/quote.h"
#include "control/bugreport/collect.h"
#include "control/bugreport/guide.h"
#include "control/bugreport/report.h"
#include "control/cliprofile/profile.h"
#include "control/redact/redact.h"

namespace orvane::cli {

namespace json = base::json;
namespace fs = std::filesystem;

namespace {

// A draft is a page of text; anything far larger is the wrong file.
constexpr std::size_t kDraftBytes = 256 * 1024;

// At most one byte over the limit, so a larger input is known to be too large without reading
// it all.
base::Result<std::string> readCapped(int fd, std::size_t limit) {
  // The buffer holds limit + 1 bytes, and reading stops at end of input or once it is full. With
  // the 262144-byte draft limit, a 1 MiB file yields 262145 bytes, which readInput then rejects.
  std::string text(limit + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    // A read interrupted by a signal is retried rather than treated as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Error("read failed");
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

// The path "-" reads standard input, and any other path reads a file. Both read at most limit + 1
// bytes, and a result over limit is an error naming what and the limit in KiB (256 for a draft).
base::Result<std::string> readInput(IO& io, const std::string& path, std::size_t limit, const char* what) {
  std::string text;
  if (path == "-") {
    std::string buf(limit + 1, '\0');
    io.In.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // gcount is how many bytes the read delivered, fewer than the buffer when input ended first.
    buf.resize(static_cast<std::size_t>(io.In.gcount()));
    text = std::move(buf);
  } else {
    std::error_code ec;
    // A folder is refused with its own message before open is tried.
    if (fs::is_directory(path, ec)) return base::Error(fmt::format("read {}: a folder, not a file", base::Quote(path)));
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Every open failure is reported as no such file, whatever errno says.
    if (fd < 0) return base::Error(fmt::format("read {}: no such file", base::Quote(path)));
    auto got = readCapped(fd, limit);
    ::close(fd);
    if (!got) return base::Error(fmt::format("read {}: {}", base::Quote(path), got.error().Message()));
    text = std::move(*got);
  }
  if (text.size() > limit) return base::Error(fmt::format("{} is over {} KiB", what, limit / 1024));
  return text;
}

// A fresh owner-only folder inside parent, never one that already holds something.
base::Result<std::string> newFolder(const std::string& parent, base::TimePoint now) {
  std::error_code ec;
  // Errors here are ignored; mkdir below reports a parent that still doesn't exist.
  fs::create_directories(parent, ec);
  const std::string base = bugreport::FolderName(now);
  // The first try uses FolderName(now) as it is, then name-2 up to name-99. mkdir fails with
  // EEXIST on any name already present, so an existing folder is never reused. Any other error
  // stops the loop at once.
  for (int n = 1; n <= 99; ++n) {
    std::string path = (fs::path(parent) / (n == 1 ? base : fmt::format("{}-{}", base, n))).string();
    if (::mkdir(path.c_str(), 0700) == 0) return fs::absolute(path, ec).string();
    if (errno != EEXIST) break;
  }
  return base::Error(fmt::format("the report folder couldn't be made in {}", base::Quote(parent)));
}

// The profile's org and sign-in name are masked in the report; no profile, nothing to mask.
std::map<redact::Kind, std::vector<std::string>> knownNames(const Options& opts) {
  std::map<redact::Kind, std::vector<std::string>> known;
  // chosen starts as an error, so if PathOf leaves it unchanged no profile is read and nothing is
  // masked.
  base::Result<std::string> chosen = base::Error("");
  PathOf(opts, chosen);
  if (!chosen) return known;
  auto p = cliprofile::Load(*chosen);
  if (!p) return known;
  if (!p->Org.empty()) known[redact::Kind::kOrg].push_back(p->Org);
  // An --org given on the command line is masked too, when it differs from the profile's.
  if (!opts.Org.empty() && opts.Org != p->Org) known[redact::Kind::kOrg].push_back(opts.Org);
  if (!p->Ident.empty()) known[redact::Kind::kUser].push_back(p->Ident);
  return known;
}

// Whether control's step-up words carry the report's own text, which the passkey prompt would
// then show as if control had said it.
bool echoes(std::string_view summary, std::string_view reportJSON) {
  // The whole report JSON appearing in the summary counts as an echo.
  if (summary.find(reportJSON) != std::string_view::npos) return true;
  auto rep = json::Parse(reportJSON);
  if (!rep || !rep->is_object()) return false;
  // Texts of 7 characters or fewer are not looked for. A title "Crash" (5 characters) found in the
  // summary is no echo, but "App crashes on save" is.
  auto text = [&](std::string_view t) { return t.size() > 7 && summary.find(t) != std::string_view::npos; };
  for (const char* k : {"title", "what_happened", "expected"}) {
    auto it = rep->find(k);
    if (it != rep->end() && it->is_string() && text(it->get<std::string>())) return true;
  }
  // Each string step is checked the same way; other entries are skipped.
  if (auto st = rep->find("steps"); st != rep->end() && st->is_array())
    for (const auto& s : *st)
      if (s.is_string() && text(s.get<std::string>())) return true;
  return false;
}

int guide(Fixed& f, const std::vector<std::string>& rest) {
  CLI::App app{"Prints the report guide: the rules, questions, draft template and limits for "
               "writing a bug report draft (give it to your AI).",
               "orvane bug guide"};
  if (int e = ParseFixed(f.io, app, rest, f.opts.Help); e >= 0) return e;
  // Both modes print the guide's JSON, compact under --json and indented otherwise.
  const auto& g = bugreport::TheGuide();
  if (f.opts.JSON) {
    f.io.Out << json::Marshal(g.ToJSON()) << "\n";
    return 0;
  }
  f.io.Out << bugreport::IndentJSON(json::Marshal(g.ToJSON())) << "\n";
  return 0;
}

int collect(Fixed& f, const std::vector<std::string>& rest) {
  CLI::App app{"Builds a bug report from a draft: secrets removed, names masked, checked by the "
               "pre-filter; writes preview.txt, report.json and report.md into a new folder and "
               "shows the preview. Nothing is sent.",
               "orvane bug collect"};
  std::string draft, out = ".", agentExe, unmask;
  bool device = false;
  app.add_option("--draft", draft, "the draft to read (report.md), or - for standard input")->required();
  app.add_flag("--device", device, "also read this computer's agent diagnostics, redacted");
  app.add_option("--agent-exe", agentExe, "the agent program to ask, as an absolute path");
  app.add_option("--unmask", unmask, "kinds to show as they are: host, ip, mac, user or org, comma-separated");
  app.add_option("--out", out, "the folder to write the report folder into (default: this one)");
  if (int e = ParseFixed(f.io, app, rest, f.opts.Help); e >= 0) return e;

  // --unmask is parsed before the draft is read, so a bad kind fails without reading any input.
  auto kinds = redact::ParseKinds(unmask);
  if (!kinds) return FixedError(f.io, kinds.error(), kExitError);
  auto text = readInput(f.io, draft, kDraftBytes, "the draft");
  if (!text) return FixedError(f.io, text.error(), kExitError);

  bugreport::CollectInput in;
  in.Draft = std::move(*text);
  in.Device = device;
  in.AgentExe = agentExe;
  in.Unmask = *kinds;
  in.Known = knownNames(f.opts);
  in.Versions.CLI = "orvane cli";
  in.Now = base::Clock::now();
  // The folder is made only after Collect succeeds, so a failed collect leaves nothing on disk.
  auto got = bugreport::Collect(f.ctx, in);
  if (!got) return FixedError(f.io, got.error(), kExitError);

  // The folder name comes from the same time the report was collected with.
  auto dir = newFolder(out, in.Now);
  if (!dir) return FixedError(f.io, dir.error(), kExitError);
  auto files = bugreport::WriteReport(*dir, &*got);
  if (!files) {
    std::error_code ec;
    fs::remove_all(*dir, ec);  // nothing half-written is left behind
    return FixedError(f.io, files.error(), kExitError);
  }
  const std::string preview = bugreport::Preview(*got);
  if (f.opts.JSON) {
    json::Ordered o;
    o["ok"] = true;
    o["dir"] = *dir;
    o["files"] = *files;
    o["read"] = (fs::path(*dir) / "preview.txt").string();
    o["bytes"] = got->Report.Bytes;
    o["notes"] = got->Notes;
    // The ready-made command puts @ before report.json's path, the form submit requires.
    o["submit"] = fmt::format("orvane bug submit --report @{}", (fs::path(*dir) / "report.json").string());
    f.io.Out << json::Marshal(o) << "\n";
  } else {
    f.io.Out << preview;
    if (!preview.empty() && preview.back() != '\n') f.io.Out << "\n";
    f.io.Out << "\nWritten to " << Visible(*dir) << ": read preview.txt; send it with\n  orvane bug submit --report @"
             << Visible((fs::path(*dir) / "report.json").string()) << "\n";
  }
  // Notes go to standard error in both modes, so they never mix into the JSON on standard output.
  for (const auto& n : got->Notes) f.io.Err << "orvane: " << Visible(n) << "\n";
  return 0;
}

int submit(Fixed& f, const std::vector<std::string>& rest) {
  CLI::App app{"Sends a collected bug report (report.json of orvane bug collect) to Orvane, after "
               "your passkey.",
               "orvane bug submit"};
  std::string report;
  app.add_option("--report", report, "@FILE: the collected report.json")->required();
  if (int e = ParseFixed(f.io, app, rest, f.opts.Help); e >= 0) return e;
  // --report must be @ followed by a path, as in @report.json; a bare path or a lone @ is refused.
  if (!report.starts_with("@") || report.size() < 2)
    return FixedError(f.io, base::Error("--report takes @ and the collected report.json, e.g. @report.json"),
                      kExitError);
  auto js = readInput(f.io, report.substr(1), bugreport::kReportBytes, "the report");
  if (!js) return FixedError(f.io, js.error(), kExitError);
  // Sent as collected: the bytes the person saw the preview of, not a copy made again.
  while (!js->empty() && (js->back() == '\n' || js->back() == '\r')) js->pop_back();
  // Only a JSON object whose schema field equals bugreport::kSchema is taken as a collected
  // report.
  auto parsed = json::Parse(*js);
  if (!parsed || !parsed->is_object() || !parsed->contains("schema") ||
      (*parsed)["schema"] != std::string(bugreport::kSchema))
    return FixedError(f.io, base::Error("that file isn't a collected bug report (report.json)"), kExitError);

  int exit = 0;
  auto ready = OpenReady(f.io, f.opts, f.ctx, exit);
  if (!ready) return exit;
  Runner& r = ready->Run;
  Outcome o;
  o.Command = "orvane bug submit --report " + report;
  bool listed = false;
  // If control's verb list has no bug submit, the outcome is shown as an error without opening a
  // client.
  for (const auto& v : ready->Verbs) listed = listed || (v.Noun == "bug" && v.Verb == "submit");
  if (!listed) {
    o.Code = "error";
    o.Error = "this control has no bug submit";
    o.Exit = kExitError;
    return Show(f.io, f.opts, o);
  }
  adminclient::Request req;
  req.Args.Set("report", *js);
  // A dry run opens the client with no step-up callback and sends the request with DryRun set
  // through plain Call, so no passkey is asked.
  if (f.opts.DryRun) {
    auto opened = r.OpenClient(nullptr);
    if (!opened) return FixedError(f.io, opened.error(), kExitSignIn);
    req.DryRun = true;
    auto ans = opened->Client->Call(f.ctx, "bug", "submit", req);
    auto kept = r.Keep(*opened->Client);
    // A Keep error replaces a successful answer; a failed answer keeps its own error.
    if (ans && !kept) ans = kept.error();
    Learn(o, "bug", ans);
    return Show(f.io, f.opts, o);
  }
  // The hash of exactly these args, which the step-up ticket must carry for the passkey to be
  // asked.
  const std::string hash = adminclient::ArgsHash(req.Args);
  bool confirmed = false;
  IO& io = f.io;
  auto opened = r.OpenClient([&](const base::Context&, const adminclient::StepUpTicket& t) -> base::Status {
    if (t.Verb != "bug submit")
      return base::Error(fmt::format("the step-up is for {}, not \"bug submit\"", base::Quote(t.Verb)));
    if (t.ArgsHash != hash) return base::Error("the step-up is for another report than the one given");
    if (echoes(t.Summary, *js)) return base::Error("control's step-up words carry the report's text: not sent");
    io.Err << "orvane: waiting for your passkey: " << Visible(o.Command) << "\n";
    // Set only after every check has passed, just before the passkey is asked.
    confirmed = true;
    return {};
  });
  if (!opened) return FixedError(io, opened.error(), kExitSignIn);
  auto ans = opened->Client->CallStepUp(f.ctx, "bug", "submit", req, opened->Prover);
  auto kept = r.Keep(*opened->Client);
  if (ans && !kept) ans = kept.error();
  Learn(o, "bug", ans);
  // An OK answer without the callback having run is turned into an error, so success is reported
  // only after the passkey was asked for this exact report.
  if (o.OK && !confirmed) {
    o.OK = false;
    o.Code = "error";
    o.Error = "control answered without asking your passkey: not taken as sent";
    o.Exit = kExitError;
  }
  return Show(io, f.opts, o);
}

}  // namespace

// Any verb other than guide or collect goes to submit.
int Bug(Fixed& f, const std::string& verb, const std::vector<std::string>& rest) {
  if (verb == "guide") return guide(f, rest);
  if (verb == "collect") return collect(f, rest);
  return submit(f, rest);
}

}  // namespace orvane::cli
