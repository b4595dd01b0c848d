// A stand-in for the local agent program, driven by a scenario file (see README.md).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control/base/json.h"
#include "tools/fake-agent/control.h"
#include "tools/fake-agent/join_proof.h"

using orvane::base::json::Marshal;
using orvane::base::json::Value;

namespace {

void printLine(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void printValue(const Value& v) {
  if (v.is_string()) {
    printLine(v.get<std::string>());
  } else {
    printLine(Marshal(v));
  }
}

// Appends "times" copies of "item" to the list at the JSON pointer "at" ("{n}" in a text item
// becomes the copy's number), so a scenario can ask for a huge answer without holding it.
void grow(Value& r, const Value& g) {
  Value& list = r[nlohmann::json::json_pointer(g.value("at", std::string("/")))];
  if (!list.is_array()) list = Value::array();
  const Value item = g.value("item", Value(""));
  const int times = g.value("times", 0);
  for (int n = 1; n <= times; ++n) {
    if (!item.is_string()) {
      list.push_back(item);
      continue;
    }
    std::string s = item.get<std::string>();
    if (auto at = s.find("{n}"); at != std::string::npos) s.replace(at, 3, std::to_string(n));
    list.push_back(s);
  }
}

// "{now+N}" (seconds) and "{now+hours}" (the run's --hours) in a string of an answer become
// that time in RFC 3339, so a scenario's tunnel ends a fixed while after it was minted;
// "{arg:--org}" becomes that flag's value.
std::string flagOf(const std::vector<std::string>& args, const std::string& name) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == name) return args[i + 1];
  return "";
}

void stamp(Value& v, const std::vector<std::string>& args) {
  if (v.is_object() || v.is_array()) {
    for (auto& item : v) stamp(item, args);
    return;
  }
  if (!v.is_string()) return;
  const std::string s = v.get<std::string>();
  if (s.starts_with("{arg:") && s.ends_with("}")) {
    v = flagOf(args, s.substr(5, s.size() - 6));
    return;
  }
  if (!s.starts_with("{now+") || !s.ends_with("}")) return;
  const std::string what = s.substr(5, s.size() - 6);
  long long secs = 0;
  try {
    secs = what == "hours" ? std::stoll(flagOf(args, "--hours")) * 3600 : std::stoll(what);
  } catch (const std::exception&) {
    return;
  }
  const auto at = std::chrono::system_clock::now() + std::chrono::seconds(secs);
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  v = std::string(buf);
}

// A verb's play, or the first of its "cases" whose "if_arg" is among the arguments.
const Value& pick(const Value& play, const std::vector<std::string>& args) {
  const auto cases = play.find("cases");
  if (cases == play.end() || !cases->is_array()) return play;
  for (const auto& c : *cases) {
    const std::string want = c.value("if_arg", std::string());
    for (const auto& a : args)
      if (!want.empty() && a == want) return c;
  }
  return play;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (const char* rec = std::getenv("ORVANE_FAKE_AGENT_RECORD")) {
    std::ofstream out(rec, std::ios::app);
    out << Marshal(Value(args)) << "\n";
  }
  const char* path = std::getenv("ORVANE_FAKE_AGENT_SCENARIO");
  if (path == nullptr) {
    std::fprintf(stderr, "fake agent: ORVANE_FAKE_AGENT_SCENARIO is not set\n");
    return 2;
  }
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  auto scenario = orvane::base::json::Parse(ss.str());
  if (!scenario || !scenario->is_object()) {
    std::fprintf(stderr, "fake agent: unreadable scenario %s\n", path);
    return 2;
  }
  if (!args.empty() && args[0] == "version") {
    if (scenario->contains("version") && (*scenario)["version"].is_string()) {
      printValue(Value{{"version", (*scenario)["version"]}});
    }
    return 0;
  }
  if (args.size() < 2 || args[0] != "tech") return 2;
  const std::string verb = args[1];
  if (verb == "join-proof" && scenario->contains("join_proof"))
    return RunJoinProof(args, (*scenario)["join_proof"]);
  const Value& verbs = scenario->value("verbs", Value::object());
  if (!verbs.contains(verb)) return 2;
  const Value& play = pick(verbs[verb], args);
  int exit = play.value("exit", 0);
  for (const auto& step : play.value("steps", Value::array())) {
    if (step.contains("control")) {
      // The answer comes from the control plane named by the scenario's "control".
      Value r = {{"schema", "orvane.tech.v1"}, {"kind", "result"}, {"verb", verb}};
      Value got = AskControl(step["control"].get<std::string>(), args, scenario->value("control", Value::object()));
      for (auto it = got.begin(); it != got.end(); ++it) r[it.key()] = it.value();
      if (!r.value("ok", false)) exit = 1;
      printValue(r);
    }
    if (step.contains("sleep_ms")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(step["sleep_ms"].get<int>()));
    }
    if (step.contains("event")) {
      Value e = {{"schema", "orvane.tech.v1"}, {"kind", "event"}, {"verb", verb}};
      for (auto it = step["event"].begin(); it != step["event"].end(); ++it) e[it.key()] = it.value();
      stamp(e, args);
      printValue(e);
    }
    if (step.contains("result")) {
      Value r = {{"schema", "orvane.tech.v1"}, {"kind", "result"}, {"verb", verb}};
      for (auto it = step["result"].begin(); it != step["result"].end(); ++it) r[it.key()] = it.value();
      if (step.contains("grow")) grow(r, step["grow"]);
      stamp(r, args);
      printValue(r);
    }
    if (step.contains("print")) {
      int times = step.value("repeat", 1);
      for (int i = 0; i < times; ++i) printValue(step["print"]);
    }
    if (step.contains("long_line")) {
      printLine(std::string(step["long_line"].get<std::size_t>(), 'x'));
    }
  }
  return exit;
}
