/*
 * Keeps the page's methods in a map ordered by name whose comparator is transparent, so a
 * string_view name is looked up without a copy. Call refuses unknown names and arguments that are
 * not a JSON array, then runs the handler. It turns a thrown exception or text that is not JSON
 * into an error.
 */
#include "console/shell/bindings.h"

#include <exception>

#include "control/base/json.h"
#include "control/base/quote.h"

namespace orvane::shell {

void Bindings::Bind(std::string name, Handler handler) {
  handlers_.insert_or_assign(std::move(name), std::move(handler));
}

bool Bindings::Has(std::string_view name) const { return handlers_.find(name) != handlers_.end(); }

std::vector<std::string> Bindings::Names() const {
  std::vector<std::string> names;
  names.reserve(handlers_.size());
  for (const auto& [name, _] : handlers_) names.push_back(name);
  return names;
}

base::Result<std::string> Bindings::Call(std::string_view name, std::string_view argsJson) const {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) return base::Detail(ErrNoMethod, base::Quote(name));
  auto args = base::json::Parse(argsJson);
  // The handler receives the original text, not the parsed value, so it parses the arguments
  // itself.
  if (!args.has_value() || !args->is_array()) return ErrBadArguments;
  base::Result<std::string> out = base::Error("shell: method gave nothing");
  try {
    out = it->second(argsJson);
  } catch (const std::exception& e) {
    // Handlers should not throw; one that does must not take the shell down with it.
    return base::Error("shell: " + std::string(name) + " failed: " + e.what());
  }
  if (out.has_value() && !base::json::Valid(*out)) {
    return base::Error("shell: " + std::string(name) + " gave a result that is not JSON");
  }
  return out;
}

bool ValidMethodName(std::string_view name) {
  // For example "Sign2In" passes, while "2fa", "sign_in" and any name of 65 characters fail.
  if (name.empty() || name.size() > 64) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!letter(name[0])) return false;
  for (char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

}  // namespace orvane::shell
