/*
 * Small helpers that turn one admin call's answer into what a runner shows and returns: a result
 * with every number as a double, the approval id of a pending answer, a count summary, which
 * commands carry the SSO token, and an exit status. The functions share no state and can be called
 * in any order; only ExitOf depends on the client, deferring to ExitCode for any named code.
 */
#include "control/adminclient/outcome.h"

#include <fmt/format.h>

#include "control/adminclient/client.h"

namespace orvane::adminclient {

namespace json = base::json;

// Recurses through arrays and objects so nested numbers convert too (3 becomes 3.0); strings,
// booleans and null come back unchanged.
json::Value AsFloats(const json::Value& v) {
  if (v.is_number()) return json::Value(v.get<double>());
  if (v.is_array()) {
    json::Value a = json::Value::array();
    for (const auto& e : v) a.push_back(AsFloats(e));
    return a;
  }
  if (v.is_object()) {
    json::Value o = json::Value::object();
    for (auto it = v.begin(); it != v.end(); ++it) o[it.key()] = AsFloats(it.value());
    return o;
  }
  return v;
}

// A nested "approval.id" wins only when it is a non-empty string; otherwise "approval_id" is
// tried, and that one may still give "".
std::string ApprovalIDOf(const std::optional<json::Value>& result) {
  if (!result || !result->is_object()) return "";
  if (auto a = result->find("approval"); a != result->end() && a->is_object()) {
    if (auto id = a->find("id"); id != a->end() && id->is_string() && !id->get<std::string>().empty())
      return id->get<std::string>();
  }
  if (auto id = result->find("approval_id"); id != result->end() && id->is_string())
    return id->get<std::string>();
  return "";
}

// Null counts as zero items, so it reads "0 devices"; an object or scalar result gets no summary.
std::string Summary(const json::Value& result, const std::string& noun) {
  if (!result.is_array() && !result.is_null()) return "";
  std::size_t n = result.is_array() ? result.size() : 0;
  if (n == 1) return "1 " + noun;
  return fmt::format("{} {}s", n, noun);
}

bool SendsSSO(const std::string& noun, const std::string& verb) {
  return (noun == "me" && verb == "show") || (noun == "session" && verb == "add");
}

int ExitOf(bool ok, const std::string& code) {
  if (ok) return 0;
  // A refusal that names no code is still a failure: a script must not read it as done.
  if (code.empty()) return 1;
  if (code == "unreachable") return 1;
  return adminclient::ExitCode(code);
}

}  // namespace orvane::adminclient
