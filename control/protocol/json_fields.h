// Reading JSON objects into records the way the control plane's decoder does: a key that is
// absent or null leaves the field at its zero value; a value of the wrong type is an error;
// unknown keys are ignored (strictness is the strict checker's job, run before).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/base/json.h"
#include "control/base/result.h"

namespace orvane::protocol::detail {

using base::json::Value;

// Fails unless v is an object; names `what` in the error.
base::Status requireObject(const Value& v, std::string_view what);
// The member or nullptr when absent or null.
const Value* member(const Value& obj, std::string_view key);

base::Status readString(const Value& obj, std::string_view key, std::string& out);
base::Status readOptString(const Value& obj, std::string_view key,
                           std::optional<std::string>& out);
base::Status readInt(const Value& obj, std::string_view key, std::int64_t& out);
base::Status readBool(const Value& obj, std::string_view key, bool& out);
base::Status readStringList(const Value& obj, std::string_view key,
                            std::vector<std::string>& out);
base::Status readIntList(const Value& obj, std::string_view key, std::vector<std::int64_t>& out);

// The exact bytes of each member of a top-level JSON object (input already checked strict), so
// embedded signed documents keep the bytes their hashes were taken over.
base::Result<std::vector<std::pair<std::string, std::string_view>>> rawMembers(
    std::string_view object);
// The exact bytes of each element of a JSON array text.
base::Result<std::vector<std::string_view>> rawElements(std::string_view array);

}  // namespace orvane::protocol::detail
