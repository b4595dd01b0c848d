// The command model: a noun, a verb and flags checked against the control plane's verb table,
// printed as the one line the administrator sees, and encoded into an admin call's arguments.
// Pure values: no state, no input or output.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "control/adminclient/types.h"
#include "control/base/result.h"

namespace orvane::command {

using adminclient::Args;
using adminclient::VerbInfo;

// One flag as the web UI sends it. Empty asks for the flag with an empty value; without it an
// empty value means the flag is not given.
struct Flag {
  std::string Name;
  std::string Value;
  bool Empty = false;
  bool operator==(const Flag&) const = default;
};

class Command {
 public:
  // The zero command: not a command.
  Command() = default;

  // Copies: a command may serve as the base of several others.
  Command With(std::string_view name, std::string_view value) const;
  Command Empty(std::string_view name) const;

  // The first recorded flag error, else the first encoding error, else none.
  base::Status Err() const;
  std::string String() const;
  base::Result<adminclient::Request> Request() const;

  bool IsZero() const { return !made_; }
  const VerbInfo& Verb() const { return verb_; }
  const std::vector<Flag>& Flags() const { return flags_; }

 private:
  friend base::Result<Command> New(const std::vector<VerbInfo>& verbs, std::string_view noun,
                                   std::string_view verb);
  Command add(std::string_view name, std::string_view value, bool emptyMark) const;
  base::Result<Args> encodeArgs() const;

  bool made_ = false;
  VerbInfo verb_;
  std::map<std::string, std::string> types_;
  std::vector<Flag> flags_;
  std::optional<base::Error> err_;
};

// The first row whose noun and verb match byte for byte; else "unknown command %q %q".
base::Result<Command> New(const std::vector<VerbInfo>& verbs, std::string_view noun,
                          std::string_view verb);

// A flag value as printed: bare when it is made only of safe characters, else single-quoted
// with inner quotes doubled.
std::string Quote(std::string_view value);

// One value as raw JSON by its argument type ("int", "bool", "json", "list", else string).
base::Result<std::string> Encode(std::string_view name, std::string_view value,
                                 std::string_view type);

// The boolean spellings the command line accepts; nullopt when the text isn't one.
std::optional<bool> ParseBool(std::string_view s);

}  // namespace orvane::command
