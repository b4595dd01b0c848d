/*
 * Runs one command line for the tool. Main removes the tool's own options with TakeOptions and
 * sends the fixed commands (login, signup, profile, bug, batch, approval and the rest) to their
 * handlers. Every other command goes to runVerb, which opens the profile's Runner, fetches the
 * control plane's verb table, parses the words against it with FindVerb and prints the Outcome
 * through Show. Help is built from the same table, merged with the tool's fixed verbs. Failures
 * print one "orvane: ..." line through PrintError and return an exit status; OpenRunner and
 * VerbsOf report theirs through an int& parameter. All commands share one ten-minute context made
 * in Main.
 */
#include "cli/tool.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "cli/commands.h"
#include "cli/completion.h"
#include "cli/pages.h"
#include "cli/signup.h"
#include "cli/run.h"
#include "cli/show.h"
#include "cli/words.h"
#include "control/adminclient/client.h"
#include "control/base/http.h"
#include "control/base/quote.h"
#include "control/cliprofile/choose.h"

namespace orvane::cli {

namespace json = base::json;
namespace fs = std::filesystem;

namespace {

// The deadline for the whole command line. It is applied once in Main, so a batch and any passkey
// or browser wait inside it share the same ten minutes.
constexpr auto kTimeLimit = std::chrono::minutes(10);

// Printed to standard output for a bare --help, and to standard error, with exit 1, when no words
// remain after the tool's options.
const char* const kUsage = R"(orvane: the Orvane command-line tool

Usage:
  orvane <noun> <verb> [--flag value]...  run an admin command of the control plane's verb table
  orvane <noun> --help                    the verbs of a noun
  orvane <noun> <verb> --help             a verb's flags and their types

Options of every admin command:
  --json        print control's result as JSON (default: a readable table)
  --dry-run     ask control what the command would do; nothing changes, no passkey
  --org ORG     the org to run in (default: the profile's)
  --profile F   the profile file (default: ORVANE_PROFILE, else the newest sign-in saved on
                this computer, as the console picks it)

Profiles and signing in:
  orvane profile init --api URL --aud CONTROLLER --org ORG [--key tpm|software] [--rp-id ID]
                      [--rp-origin URL] [--sso-issuer URL --sso-client-id ID] [--another]
  orvane login [--sso | --no-sso] [--any-passkey]
  orvane logout
  orvane profile signins             the sign-ins saved on this computer
  orvane profile use FILE            open this sign-in from now on (console and tool)
  orvane profile forget FILE         remove a saved sign-in

More:
  orvane batch run --file FILE|-     run the writes of a batch, one command line each
  orvane approval show --id ID       an Owner approval's statements
  orvane approval approve --id ID    the statements, then your passkey over its challenge
  orvane join --link LINK [--name NAME] [--key tpm|software] [--profile FILE]
  orvane signup --new-org HANDLE --name NAME --ident IDENT [--api URL --aud CONTROLLER]
                [--org-name NAME] [--rp-id ID] [--register] [--profile DIR/HANDLE.json]
                --accept-terms       create a new org with you as its Owner (shows the terms)
  orvane signup --invite CODE --name NAME [--api URL --aud CONTROLLER] [--rp-id ID]
                [--key tpm|software] [--profile FILE] [--accept-terms]
                                     join an org with an invite code that came without a link
                (signup without --api and --aud uses the controller of the sign-in in use)
  orvane nonce                       a fresh nonce for proofs bound to it
  orvane bug guide                   the report guide: rules, questions and the draft template
  orvane bug collect --draft FILE|- [--device] [--agent-exe PATH] [--unmask KINDS] [--out DIR]
                                     build a report from the draft into a new folder; sends nothing
  orvane bug submit --report @FILE   send a collected report.json, after your passkey
  orvane completion bash|zsh         shell completion from the verb table

Exit statuses: 0 done; 1 error or control unreachable; 2 refused, or a sign-in problem (no
profile, not signed in); 3 pending an approval; 4 not found; 5 conflict.
)";

// The placeholder after a flag name in help. A bool gets none because a bare bool flag means true;
// a list arg prints as "--profiles A,B,...". Any other type, including an empty one, shows as
// TEXT.
std::string typeWord(const adminclient::Arg& a) {
  if (a.Type == "bool") return "";
  if (a.Type == "int") return " INT";
  if (a.Type == "json") return " JSON";
  if (a.Type == "list") return " A,B,...";
  return " TEXT";
}

// Prints a verb's synopsis, its help text, whether it reads or writes, its role, passkey, dry-run
// and batch notes, and then an aligned flag table. Every text taken from the table passes through
// Visible before it reaches the terminal.
void helpVerb(IO& io, const adminclient::VerbInfo& v) {
  io.Out << "orvane " << v.Noun << " " << v.Verb;
  for (const auto& a : v.Args) {
    // An org arg is bracketed even when the table marks it required, and the flag table makes the
    // same exception, so the two stay in agreement.
    bool req = a.Required && a.Name != "org";
    io.Out << " " << (req ? "" : "[") << "--" << a.Name << typeWord(a) << (req ? "" : "]");
  }
  io.Out << "\n\n" << Visible(v.Help) << "\n\n";
  io.Out << (v.Write ? "A write" : "A read");
  if (!v.Role.empty()) io.Out << "; needs the role " << v.Role << " or above";
  io.Out << ".\n";
  if (v.Write) {
    if (!v.StepUpExempt.empty()) io.Out << "Runs without a passkey: " << Visible(v.StepUpExempt) << ".\n";
    else io.Out << "Control may ask for your passkey before it runs.\n";
    io.Out << (v.DryRun ? "Can be tried with --dry-run.\n" : "Control can't dry-run it.\n");
    if (v.Batch) io.Out << "May run in a batch (orvane batch run).\n";
  }
  if (!v.Args.empty()) {
    io.Out << "\nFlags:\n";
    std::size_t w = 0;
    // The column width is the longest name plus its placeholder. With the two dashes each left
    // cell is w+2 wide at most, so the pad of w+4-left.size() is never under two spaces. For
    // example, "profiles" (8) plus " A,B,..." (8) gives w=16 and a padding of 2.
    for (const auto& a : v.Args) w = std::max(w, a.Name.size() + typeWord(a).size());
    for (const auto& a : v.Args) {
      std::string left = "--" + a.Name + typeWord(a);
      io.Out << "  " << left << std::string(w + 4 - left.size(), ' ') << Visible(a.Help);
      std::string type = a.Type.empty() ? "string" : a.Type;
      io.Out << (a.Help.empty() ? "" : " ") << "(" << type << (a.Required && a.Name != "org" ? ", required" : "")
             << ")\n";
    }
  }
}

// The tool's own commands under a noun: listed with the noun's verbs, in place of a table row
// of the same name (the tool runs them itself).
struct FixedVerb {
  const char* Noun;
  const char* Verb;
  const char* Help;
};
// Used only for help listings. Main dispatches these commands with its own comparisons, so a new
// fixed command must be added in both places.
constexpr FixedVerb kFixedVerbs[] = {
    {"profile", "init", "make a profile for a controller and org (--help for its flags)"},
    {"profile", "signins", "the sign-ins saved on this computer"},
    {"profile", "use", "open this sign-in from now on (console and tool)"},
    {"profile", "forget", "remove a saved sign-in"},
    {"batch", "run", "run the writes of a batch, one command line each (--file FILE|-)"},
    {"approval", "show", "an Owner approval's statements (--id ID)"},
    {"approval", "approve", "the statements, then your passkey over its challenge (--id ID)"},
    {"bug", "guide", "the report guide: rules, questions and the draft template"},
    {"bug", "collect", "build a report from a draft into a new folder; sends nothing"},
    {"bug", "submit", "send a collected report.json, after your passkey (--report @FILE)"},
};

// True when the noun has any fixed verb. help then answers from this list without requiring a
// sign-in.
bool hasFixed(const std::string& noun) {
  return std::any_of(std::begin(kFixedVerbs), std::end(kFixedVerbs),
                     [&](const FixedVerb& f) { return noun == f.Noun; });
}

// helpNoun uses this to hide a table row that a fixed verb of the same noun and verb replaces.
bool isFixed(const std::string& noun, const std::string& verb) {
  return std::any_of(std::begin(kFixedVerbs), std::end(kFixedVerbs),
                     [&](const FixedVerb& f) { return noun == f.Noun && verb == f.Verb; });
}

// The width covers both the table's verbs and the fixed verbs for this noun. Fixed verbs are
// listed first, then the table rows they don't replace, with reads marked "(read)". An empty table
// still lists the fixed verbs.
void helpNoun(IO& io, const std::vector<adminclient::VerbInfo>& verbs, const std::string& noun) {
  io.Out << "orvane " << noun << " <verb> [--flag value]...\n\nVerbs:\n";
  std::size_t w = 0;
  for (const auto& v : verbs) if (v.Noun == noun) w = std::max(w, v.Verb.size());
  for (const auto& f : kFixedVerbs) if (noun == f.Noun) w = std::max(w, std::string_view(f.Verb).size());
  for (const auto& f : kFixedVerbs) {
    if (noun != f.Noun) continue;
    std::string verb = f.Verb;
    io.Out << "  " << verb << std::string(w + 2 - verb.size(), ' ') << f.Help << "\n";
  }
  for (const auto& v : verbs) {
    if (v.Noun != noun || isFixed(v.Noun, v.Verb)) continue;
    io.Out << "  " << v.Verb << std::string(w + 2 - v.Verb.size(), ' ') << Visible(v.Help)
           << (v.Write ? "" : " (read)") << "\n";
  }
}

// Lists the nouns in order of first appearance, each once, wrapping so no line goes past 96
// columns.
void helpNouns(IO& io, const std::vector<adminclient::VerbInfo>& verbs) {
  std::vector<std::string> nouns;
  for (const auto& v : verbs)
    if (std::find(nouns.begin(), nouns.end(), v.Noun) == nouns.end()) nouns.push_back(v.Noun);
  io.Out << "\nNouns of this control plane's verb table:\n ";
  // col counts the leading space already written after the heading.
  std::size_t col = 1;
  for (const auto& n : nouns) {
    // For example, at col 90 a noun of 6 letters would need 90+6+1=97 columns, so the line breaks
    // first.
    if (col + n.size() + 1 > 96) {
      io.Out << "\n ";
      col = 1;
    }
    io.Out << " " << n;
    col += n.size() + 1;
  }
  io.Out << "\n";
}

// Three cases. A noun with fixed verbs gets them together with any table verbs. No words gives the
// usage text and then the nouns. Otherwise the words are matched against the table to give a
// noun's verb list or one verb's help.
int help(IO& io, const Options& opts, const std::vector<std::string>& words, const base::Context& ctx) {
  int exit = 0;
  // A noun of the tool's own commands alone: its verbs, with the table's when there is one.
  if (words.size() == 1 && hasFixed(words[0])) {
    // An empty error marks "no path yet" until PathOf fills it in. Failures to choose or open the
    // profile, or to read the table, are ignored here so that fixed-verb help works without
    // signing in.
    base::Result<std::string> chosen = base::Error("");
    PathOf(opts, chosen);
    std::vector<adminclient::VerbInfo> table;
    if (chosen)
      if (auto run = Runner::Open(*chosen))
        if (auto v = run->Verbs(ctx)) table = std::move(*v);
    helpNoun(io, table, words[0]);
    return 0;
  }
  // With no words, this path always exits 0, even when no profile opens or the table can't be
  // read.
  if (words.empty()) io.Out << kUsage;
  // OpenRunner prints errors and sets exit, so it runs only when words were given. The no-words
  // case below opens the profile quietly instead.
  auto r = words.empty() ? base::Result<Runner>(base::Error("")) : OpenRunner(io, opts, exit);
  if (words.empty()) {
    base::Result<std::string> chosen = base::Error("");
    PathOf(opts, chosen);
    if (chosen) r = Runner::Open(*chosen);
    if (!r) return 0;
    auto verbs = r->Verbs(ctx);
    if (verbs) helpNouns(io, *verbs);
    else io.Out << "\n(the verb table couldn't be read: " << verbs.error().Message() << ")\n";
    return 0;
  }
  if (!r) return exit;
  auto verbs = VerbsOf(io, *r, ctx, exit);
  if (!verbs) return exit;
  // Only the first three words are passed, in partial mode, which is enough for a noun and a
  // two-word verb.
  auto p = FindVerb(*verbs, {words.begin(), words.begin() + std::min<std::size_t>(words.size(), 3)}, true);
  // For example, "device set --device" fails because ParseFlags finds --device without a value;
  // retrying with "device set" then gives that verb's help.
  if (!p) {
    // A noun and a verb, and words the table doesn't take after them: help for the verb alone.
    std::vector<std::string> two(words.begin(), words.begin() + std::min<std::size_t>(words.size(), 2));
    p = FindVerb(*verbs, two, true);
  }
  // An unknown noun, or a noun followed by a word that is no verb, ends with exit 1.
  if (!p) return FixedError(io, p.error(), kExitError);
  if (p->Verb.empty()) helpNoun(io, *verbs, p->Noun);
  else helpVerb(io, *RowOf(*verbs, p->Noun, p->Verb));
  return 0;
}

// Opens the runner and table, parses the words, runs the verb, passes the outcome through ReadOn
// with the same inputs, and then prints it with Show.
int runVerb(IO& io, const Options& opts, const std::vector<std::string>& words, const base::Context& ctx) {
  int exit = 0;
  auto ready = OpenReady(io, opts, ctx, exit);
  if (!ready) return exit;
  auto p = FindVerb(ready->Verbs, words);
  if (!p) return FixedError(io, p.error(), kExitError);
  // This org comes from --org when the verb has no org flag of its own. It replaces the org that
  // OpenRunner set from the options or the profile.
  if (!p->Org.empty()) ready->Run.Org = p->Org;
  Outcome o = ready->Run.Run(ctx, ready->Verbs, p->Noun, p->Verb, p->Flags, opts.DryRun);
  o = ReadOn(ctx, ready->Run, ready->Verbs, p->Noun, p->Verb, p->Flags, opts.DryRun, std::move(o));
  return Show(io, opts, o);
}

// Reads the whole batch file, or standard input for "-", keeps its command lines, and hands them
// to a single Runner::Batch call.
int runBatch(IO& io, const Options& opts, std::vector<std::string> rest, const base::Context& ctx) {
  CLI::App app{"Runs the writes of a batch: one orvane command line each; blank lines and lines "
               "starting with # are skipped.", "orvane batch run"};
  std::string file;
  app.add_option("--file", file, "the batch file, or - for standard input")->required();
  // ParseFixed returns -1 to carry on, 0 after printing help, or 1 on bad flags.
  if (int e = ParseFixed(io, app, rest, opts.Help); e >= 0) return e;
  std::string text;
  if (file == "-") {
    std::stringstream buf;
    buf << io.In.rdbuf();
    text = buf.str();
  } else {
    std::ifstream in(file, std::ios::binary);
    // Any failure to open the file reports "no such file".
    if (!in) return FixedError(io, base::Error(fmt::format("read {}: no such file", base::Quote(file))), kExitError);
    std::stringstream buf;
    buf << in.rdbuf();
    text = buf.str();
  }
  std::vector<std::string> lines;
  std::istringstream ls(text);
  // Kept lines are passed as written, leading blanks included. Only lines that are blank (spaces,
  // tabs, a stray CR) or whose first non-blank is # are dropped.
  for (std::string l; std::getline(ls, l);) {
    auto first = l.find_first_not_of(" \t\r");
    if (first == std::string::npos || l[first] == '#') continue;
    lines.push_back(l);
  }
  // The file is read before the profile opens, so a missing file fails without any sign-in step.
  int exit = 0;
  auto ready = OpenReady(io, opts, ctx, exit);
  if (!ready) return exit;
  BatchOutcome o = ready->Run.Batch(ctx, ready->Verbs, lines);
  // The JSON mirrors BatchOutcome, and the code, error and approval fields appear only when they
  // are non-empty.
  if (opts.JSON) {
    json::Ordered out;
    out["ok"] = o.OK;
    if (!o.Code.empty()) out["code"] = o.Code;
    if (!o.Error.empty()) out["error"] = o.Error;
    out["exit"] = o.Exit;
    out["items"] = json::Ordered::array();
    for (const auto& it : o.Items) {
      json::Ordered i;
      i["index"] = it.Index;
      i["command"] = it.Command;
      i["status"] = it.Status;
      if (!it.Code.empty()) i["code"] = it.Code;
      if (!it.Error.empty()) i["error"] = it.Error;
      if (!it.Approval.empty()) i["approval"] = it.Approval;
      out["items"].push_back(i);
    }
    io.Out << json::Marshal(out) << "\n";
  } else {
    for (const auto& it : o.Items) {
      // The index is right-aligned in three columns and the status left-aligned in eight; index 2
      // prints as "  2" followed by two spaces and the status.
      io.Out << fmt::format("{:>3}  {:<8} {}", it.Index, it.Status, Visible(it.Command));
      if (!it.Approval.empty()) io.Out << "  (approval " << Visible(it.Approval) << ")";
      if (!it.Error.empty()) io.Out << "  (" << Visible(it.Code) << ": " << Visible(it.Error) << ")";
      io.Out << "\n";
    }
  }
  // The summary error goes to standard error after the per-item lines, and the exit status is the
  // batch's own.
  if (!o.OK) PrintError(io, o.Code, o.Error);
  return o.Exit;
}

}  // namespace

// Writes one line to standard error. The code is appended unless it is empty or "error"; for
// example, err "x" with code "unreachable" prints "orvane: x (unreachable)".
void PrintError(IO& io, const std::string& code, const std::string& err) {
  std::string line = "orvane: " + Visible(err);
  if (!code.empty() && code != "error") line += " (" + code + ")";
  io.Err << line << "\n";
}

// For errors the tool finds itself, which carry no code.
int FixedError(IO& io, const base::Error& e, int exit) {
  PrintError(io, "", e.Message());
  return exit;
}

// Prints an outcome: control's result on standard output, the error on standard error.
int Show(IO& io, const Options& opts, const Outcome& o) {
  // JSON output prints the result, or null, on success. On failure it prints an object with ok
  // false, the non-empty code, error and approval fields, and the exit status. Readable output
  // prints the result, or the approval id when one is pending.
  if (opts.JSON) {
    if (o.OK) {
      io.Out << json::Marshal(o.Result.value_or(json::Value(nullptr))) << "\n";
    } else {
      json::Ordered r;
      r["ok"] = false;
      if (!o.Code.empty()) r["code"] = o.Code;
      if (!o.Error.empty()) r["error"] = o.Error;
      if (!o.Approval.empty()) r["approval"] = o.Approval;
      r["exit"] = o.Exit;
      io.Out << json::Marshal(r) << "\n";
    }
  } else if (o.OK) {
    io.Out << Readable(o.Result.value_or(json::Value(nullptr)));
  } else if (!o.Approval.empty()) {
    io.Out << "approval " << Visible(o.Approval) << "\n";
  }
  // The error line goes to standard error in both modes, but only when there is an error text or
  // code to show.
  if (!o.OK && (!o.Error.empty() || !o.Code.empty())) PrintError(io, o.Code, o.Error);
  return o.Exit;
}

// --profile wins over ChooseProfile. The result is written into chosen so callers can read the
// error, and the return value is the path or "" on failure.
std::string PathOf(const Options& opts, base::Result<std::string>& chosen) {
  if (!opts.Profile.empty()) chosen = opts.Profile;
  else chosen = cliprofile::ChooseProfile();
  return chosen ? *chosen : "";
}

// The profile's runner, or the exit status of why there is none.
base::Result<Runner> OpenRunner(IO& io, const Options& opts, int& exit) {
  // Failing to choose or open a profile is a sign-in problem, so exit is set to 2.
  base::Result<std::string> chosen = base::Error("");
  PathOf(opts, chosen);
  if (!chosen) {
    exit = kExitSignIn;
    PrintError(io, "", chosen.error().Message());
    return chosen.error();
  }
  auto r = Runner::Open(*chosen);
  if (!r) {
    exit = kExitSignIn;
    PrintError(io, "", r.error().Message());
    return r.error();
  }
  // The --org option from TakeOptions overrides the profile's org for every command run through
  // this runner.
  if (!opts.Org.empty()) r->Org = opts.Org;
  // Both callbacks keep a reference to io, so the Runner must only be used while that IO is alive.
  // A single write prints one line; several writes print their count and then each one indented.
  r->On.Passkey = [&io](const std::vector<std::string>& lines) {
    if (lines.size() == 1) {
      io.Err << "orvane: waiting for your passkey: " << lines[0] << "\n";
    } else {
      io.Err << "orvane: waiting for your passkey for " << lines.size() << " writes:\n";
      for (const auto& l : lines) io.Err << "  " << l << "\n";
    }
  };
  r->On.Browser = [&io](const std::string& issuer) {
    io.Err << "orvane: waiting for " << Visible(issuer) << " in your browser\n";
  };
  return r;
}

base::Result<std::vector<adminclient::VerbInfo>> VerbsOf(IO& io, Runner& r, const base::Context& ctx,
                                                         int& exit) {
  // A failed table read sets exit 1 and is tagged "unreachable" when control couldn't be reached
  // at all.
  auto v = r.Verbs(ctx);
  if (!v) {
    exit = kExitError;
    bool down = base::Is(v.error(), base::http::ErrUnreachable);
    PrintError(io, down ? "unreachable" : "", v.error().Message());
  }
  return v;
}

// Returns the runner together with the verb table. On failure, exit holds the status set by
// whichever step failed.
std::optional<Ready> OpenReady(IO& io, const Options& opts, const base::Context& ctx, int& exit) {
  auto r = OpenRunner(io, opts, exit);
  if (!r) return std::nullopt;
  auto verbs = VerbsOf(io, *r, ctx, exit);
  if (!verbs) return std::nullopt;
  return Ready{std::move(*r), std::move(*verbs)};
}

// Returns -1 when parsing succeeded and the caller should continue. With help it prints the app's
// help without parsing, so required options aren't checked.
int ParseFixed(IO& io, CLI::App& app, std::vector<std::string> rest, bool help) {
  if (help) {
    io.Out << app.help();
    return 0;
  }
  // CLI11's vector overload of parse takes the arguments in reverse order, so reversing here keeps
  // them in command-line order.
  std::reverse(rest.begin(), rest.end());
  try {
    app.parse(rest);
  } catch (const CLI::ParseError& e) {
    PrintError(io, "", e.what());
    return kExitError;
  }
  return -1;
}

// Takes the tool's options first, then handles help and nonce, then the fixed commands, and
// finally treats the words as a table verb.
int Main(const std::vector<std::string>& args, IO io) {
  Options opts;
  auto taken = TakeOptions(args, opts);
  if (!taken) return FixedError(io, taken.error(), kExitError);
  std::vector<std::string> words = *taken;
  // The tool's --org, wherever it stands, for the fixed commands (admin commands read it
  // among their flags when the verb takes none).
  const auto ctx = base::Context::Background().WithTimeout(kTimeLimit);
  // Only options were given: --help shows help, and anything else prints the usage text to
  // standard error with exit 1.
  if (words.empty()) {
    if (opts.Help) return help(io, opts, {}, ctx);
    io.Err << kUsage;
    return kExitError;
  }
  const std::string& w0 = words[0];
  const std::string w1 = words.size() > 1 ? words[1] : "";
  // The words after the first two are meant for two-word fixed commands. The min keeps the slice
  // empty when fewer than two words exist.
  std::vector<std::string> rest(words.begin() + std::min<std::size_t>(words.size(), 2), words.end());
  // True when the flag appears among those words, either bare or as --flag=value.
  auto has = [&](const char* flag) {
    return std::any_of(rest.begin(), rest.end(), [&](const std::string& w) {
      return w == flag || w.starts_with(std::string(flag) + "=");
    });
  };
  // "orvane help device set" gives the same help as "orvane device set --help".
  if (w0 == "help") return help(io, opts, {words.begin() + 1, words.end()}, ctx);
  if (w0 == "nonce") {
    if (opts.Help) {
      io.Out << "orvane nonce: prints a fresh nonce (16 random bytes, base64url) for proofs bound to it\n";
      return 0;
    }
    io.Out << adminclient::NewNonce() << "\n";
    return 0;
  }
  Fixed f{io, opts, ctx};
  // These handlers receive every word after the command's name; the two-word commands below get
  // only the words after their second word.
  if (w0 == "login") return Login(f, {words.begin() + 1, words.end()});
  if (w0 == "logout") return Logout(f, {words.begin() + 1, words.end()});
  if (w0 == "completion") return Completion(f, {words.begin() + 1, words.end()});
  if (w0 == "join") return Join(f, {words.begin() + 1, words.end()});
  if (w0 == "signup") return Signup(f, {words.begin() + 1, words.end()});
  // Only these four subcommands are handled by the tool; any other "profile" verb goes to the verb
  // table.
  if (w0 == "profile" && (w1 == "init" || w1 == "use" || w1 == "signins" || w1 == "forget"))
    return Profile(f, w1, rest);
  if (w0 == "bug" && (w1 == "guide" || w1 == "collect" || w1 == "submit")) return Bug(f, w1, rest);
  if (w0 == "batch" && w1 == "run") return runBatch(io, opts, rest, ctx);
  if (w0 == "approval" && w1 == "show") return ApprovalShow(f, rest);
  // With --assertion, the approve command skips the interactive flow and is run as an ordinary
  // table verb.
  if (w0 == "approval" && w1 == "approve" && !has("--assertion")) return ApprovalApprove(f, rest);
  // Fixed commands have already handled their own --help through opts, so this help covers table
  // verbs and unknown words.
  if (opts.Help) return help(io, opts, words, ctx);
  return runVerb(io, opts, words, ctx);
}

}  // namespace orvane::cli
