/*
 * Builds a bash completion function from the control plane's verb table plus the fixed commands,
 * and wraps the same function for zsh through bashcompinit. Each command's words pass through
 * addLine into two maps: one from the words typed so far to the words that may follow, and one
 * from a full command to its flags. Both maps become arms of a shell case on the words before the
 * cursor. Completion parses the shell name, opens the profile to fetch the verb table, and prints
 * the script.
 */
#include "cli/completion.h"

#include <algorithm>
#include <map>
#include <set>

#include <CLI/CLI.hpp>

#include "cli/commands.h"

namespace orvane::cli {

namespace {

// Empty words and words with any character besides letters, digits, dash, underscore and dot fail,
// which keeps them out of the script's double-quoted strings.
bool plain(const std::string& w) {
  if (w.empty()) return false;
  return std::all_of(w.begin(), w.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
  });
}

// Splits on spaces only and drops empty pieces, so " a  b " gives {"a", "b"}; a tab stays inside a
// word.
std::vector<std::string> splitWords(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ' ') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::string joinWords(const std::set<std::string>& s) {
  std::string out;
  // A set iterates sorted and without duplicates, so the word list is stable from run to run.
  for (const auto& w : s) out += (out.empty() ? "" : " ") + w;
  return out;
}

// The fixed commands: their words after the command, and their flags.
struct FixedCmd {
  // line holds the words after orvane and flags holds the command's own flags, both separated by
  // spaces; flags may be empty.
  const char* line;
  const char* flags;
};
const FixedCmd kFixed[] = {
    {"login", "--sso --no-sso --any-passkey --device-name"},
    {"logout", ""},
    {"nonce", ""},
    {"profile init", "--api --aud --org --key --rp-id --rp-origin --sso-issuer --sso-client-id --sso-scope --another"},
    {"profile use", ""},
    {"profile signins", ""},
    {"profile forget", ""},
    {"batch run", "--file"},
    {"approval show", "--id"},
    {"approval approve", "--id"},
    {"join", "--link --name --key"},
    {"signup", "--new-org --org-name --name --ident --api --aud --rp-id --register --accept-terms"},
    {"completion", ""},
};

}  // namespace

std::string CompletionScript(const std::string& shell, const std::vector<adminclient::VerbInfo>& verbs) {
  const std::string common = "--json --dry-run --org --profile --help";
  std::map<std::string, std::set<std::string>> next;  // words so far → words that may follow
  std::map<std::string, std::set<std::string>> flags;  // full command → its flags
  // A line with any word that isn't plain is skipped whole, leaving no partial entries. For the
  // words "profile init", "" gains "profile", "profile" gains "init", and the key "profile init"
  // receives the flags.
  auto addLine = [&](const std::vector<std::string>& words, const std::vector<std::string>& fl) {
    std::string key;
    for (const auto& w : words) {
      if (!plain(w)) return;
    }
    for (const auto& w : words) {
      next[key].insert(w);
      key += (key.empty() ? "" : " ") + w;
    }
    auto& f = flags[key];
    for (const auto& x : fl) {
      // substr(2) drops the leading "--" before the check, so an argument named "a b" gives "--a
      // b" and is left out.
      if (plain(x.substr(2))) f.insert(x);
    }
  };
  for (const auto& v : verbs) {
    std::vector<std::string> words{v.Noun};
    for (auto& w : splitWords(v.Verb)) words.push_back(w);
    std::vector<std::string> fl;
    for (const auto& a : v.Args) fl.push_back("--" + a.Name);
    // Verb-table commands get the full common set, including --dry-run and --org, while fixed
    // commands below get only --profile, --json and --help.
    for (auto& w : splitWords(common)) fl.push_back(w);
    addLine(words, fl);
  }
  for (const auto& c : kFixed) {
    std::vector<std::string> fl = splitWords(c.flags);
    fl.push_back("--profile");
    fl.push_back("--json");
    fl.push_back("--help");
    addLine(splitWords(c.line), fl);
  }
  // completion takes a shell name rather than a subcommand, so its two choices are added by hand.
  next["completion"].insert({"bash", "zsh"});
  std::string cases;
  // Each exact arm matches the words typed so far and offers the next words, plus the flags when
  // those words form a full command.
  for (const auto& [key, words] : next) {
    std::set<std::string> all = words;
    if (auto f = flags.find(key); f != flags.end()) all.insert(f->second.begin(), f->second.end());
    cases += "    \"" + key + "\") words=\"" + joinWords(all) + "\" ;;\n";
  }
  std::vector<std::string> full;
  for (const auto& [key, fl] : flags) full.push_back(key);
  // Longer keys come first because a case takes the first matching arm, and a shorter command's
  // glob could otherwise match a longer command's line.
  std::sort(full.begin(), full.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const auto& key : full) {
    // The trailing space and * match a full command followed by more words, so past the command
    // only its flags are offered.
    cases += "    \"" + key + " \"*) words=\"" + joinWords(flags[key]) + "\" ;;\n";
  }
  // The function joins the words before the cursor into line, picks words from the case, and has
  // compgen filter them by the word under the cursor.
  std::string fn = R"(_orvane() {
  local cur="${COMP_WORDS[COMP_CWORD]}" line="" i words=""
  for ((i = 1; i < COMP_CWORD; i++)); do line+="${line:+ }${COMP_WORDS[i]}"; done
  case "$line" in
)" + cases + R"(  esac
  COMPREPLY=($(compgen -W "$words" -- "$cur"))
}
)";
  if (shell == "zsh") {
    return "#compdef orvane\n# orvane completion zsh > \"${fpath[1]}/_orvane\"\n"
           "autoload -U +X bashcompinit && bashcompinit\n" + fn + "complete -F _orvane orvane\n";
  }
  return "# orvane completion bash > ~/.local/share/bash-completion/completions/orvane\n" + fn +
         "complete -F _orvane orvane\n";
}

int Completion(Fixed& f, const std::vector<std::string>& rest) {
  CLI::App app{"Prints shell completion for the tool, made from this control plane's verb table.",
               "orvane completion"};
  std::string shell;
  app.add_option("shell", shell, "bash or zsh")->required()->check(CLI::IsMember({"bash", "zsh"}));
  if (int e = ParseFixed(f.io, app, rest, f.opts.Help); e >= 0) return e;
  int exit = 0;
  // The verb table comes from the control plane, so completion fails like an admin command when
  // the profile can't be opened; OpenReady has already printed the error and set exit.
  auto ready = OpenReady(f.io, f.opts, f.ctx, exit);
  if (!ready) return exit;
  f.io.Out << CompletionScript(shell, ready->Verbs);
  return 0;
}

}  // namespace orvane::cli
