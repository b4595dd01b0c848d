// The methods the web UI may call. The page reaches them as one object whose functions return
// promises; each call carries the JSON array of its arguments as text and gets back JSON text.
// Handlers run on worker threads of the shell, several at once, so they may block.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "control/base/error.h"
#include "control/base/result.h"

namespace orvane::shell {

inline const base::Error ErrNoMethod = base::Error::Sentinel("shell: no such method");
inline const base::Error ErrBadArguments =
    base::Error::Sentinel("shell: the arguments are not a JSON array");

// Takes the JSON array of arguments, gives the JSON result text (or an error, which the page
// sees as a rejected promise with the error's text).
using Handler = std::function<base::Result<std::string>(std::string_view argsJson)>;

class Bindings {
 public:
  // Adds or replaces a method. Bind everything before the shell starts: the table is read
  // without a lock once the shell runs.
  void Bind(std::string name, Handler handler);

  bool Has(std::string_view name) const;
  // Method names in byte order, as the page's bound object lists them.
  std::vector<std::string> Names() const;

  // Checks the method and its arguments, then runs the handler on the calling thread. A handler
  // that gives text that is not JSON is a fault of the handler and comes back as an error.
  base::Result<std::string> Call(std::string_view name, std::string_view argsJson) const;

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
};

// A method name as it may appear in a page call or a URL path: a letter, then letters and
// digits, at most 64 characters.
bool ValidMethodName(std::string_view name);

}  // namespace orvane::shell
