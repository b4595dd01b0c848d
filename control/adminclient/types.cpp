#include "control/adminclient/types.h"

#include <limits>
#include <type_traits>

#include <fmt/format.h>

namespace orvane::adminclient {
namespace {

std::optional<base::json::Value> parsed(const Args::Map& m, const std::string& name) {
  auto it = m.find(name);
  if (it == m.end()) return std::nullopt;
  auto v = base::json::Parse(it->second);
  if (!v) return std::nullopt;
  return std::move(*v);
}

}  // namespace

std::string Args::Str(const std::string& name) const {
  auto v = parsed(m_, name);
  if (!v || !v->is_string()) return {};
  return v->get<std::string>();
}

std::int64_t Args::Int(const std::string& name) const {
  auto v = parsed(m_, name);
  if (!v) return 0;
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(u);
  }
  return 0;
}

bool Args::Bool(const std::string& name) const {
  auto v = parsed(m_, name);
  return v && v->is_boolean() && v->get<bool>();
}

std::vector<std::string> Args::List(const std::string& name) const {
  if (auto v = parsed(m_, name); v && v->is_array()) {
    std::vector<std::string> out;
    bool allStrings = true;
    for (const auto& e : *v) {
      if (!e.is_string()) {
        allStrings = false;
        break;
      }
      out.push_back(e.get<std::string>());
    }
    if (allStrings) return out;
  }
  std::string s = Str(name);
  if (s.empty()) return {};
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto comma = s.find(',', start);
    if (comma == std::string::npos) {
      out.push_back(s.substr(start));
      break;
    }
    out.push_back(s.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

Args ArgsOf(const base::json::Value& plain) {
  Args out;
  if (!plain.is_object()) return out;
  for (const auto& [k, v] : plain.items()) out.Set(k, base::json::Marshal(v));
  return out;
}

base::json::Ordered VerbInfoToJSON(const VerbInfo& v) {
  base::json::Ordered o = base::json::Ordered::object();
  o["noun"] = v.Noun;
  o["verb"] = v.Verb;
  o["help"] = v.Help;
  auto args = base::json::Ordered::array();
  for (const auto& a : v.Args) {
    base::json::Ordered ao = base::json::Ordered::object();
    ao["name"] = a.Name;
    ao["type"] = a.Type;
    if (a.Required) ao["required"] = true;
    ao["help"] = a.Help;
    args.push_back(std::move(ao));
  }
  o["args"] = std::move(args);
  o["write"] = v.Write;
  o["dry_run"] = v.DryRun;
  o["role"] = v.Role;
  if (v.Bootstrap) o["bootstrap"] = true;
  if (!v.StepUpExempt.empty()) o["step_up_exempt"] = v.StepUpExempt;
  if (v.Batch) o["batch"] = true;
  return o;
}

namespace {

template <class T>
base::Status field(const base::json::Value& obj, const char* key, T& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return base::Error(fmt::format("verb table: \"{}\" isn't a string", key));
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return base::Error(fmt::format("verb table: \"{}\" isn't a boolean", key));
  }
  out = it->get<T>();
  return {};
}

}  // namespace

base::Result<VerbInfo> VerbInfoFromJSON(const base::json::Value& v) {
  if (!v.is_object()) return base::Error("verb table: a row isn't an object");
  VerbInfo out;
  ORVANE_CHECK(field(v, "noun", out.Noun));
  ORVANE_CHECK(field(v, "verb", out.Verb));
  ORVANE_CHECK(field(v, "help", out.Help));
  ORVANE_CHECK(field(v, "write", out.Write));
  ORVANE_CHECK(field(v, "dry_run", out.DryRun));
  ORVANE_CHECK(field(v, "role", out.Role));
  ORVANE_CHECK(field(v, "bootstrap", out.Bootstrap));
  ORVANE_CHECK(field(v, "step_up_exempt", out.StepUpExempt));
  ORVANE_CHECK(field(v, "batch", out.Batch));
  if (auto it = v.find("args"); it != v.end() && !it->is_null()) {
    if (!it->is_array()) return base::Error("verb table: \"args\" isn't a list");
    for (const auto& a : *it) {
      if (!a.is_object()) return base::Error("verb table: an argument isn't an object");
      Arg arg;
      ORVANE_CHECK(field(a, "name", arg.Name));
      ORVANE_CHECK(field(a, "type", arg.Type));
      ORVANE_CHECK(field(a, "required", arg.Required));
      ORVANE_CHECK(field(a, "help", arg.Help));
      out.Args.push_back(std::move(arg));
    }
  }
  return out;
}

}  // namespace orvane::adminclient
