// Shared by the window tests: ask the page something until the answer is the one awaited.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "console/shell/window/window.h"

namespace orvane::shell::testing {

// Evaluates script until ok(json) holds, then done(true, json); done(false, last answer) after
// tries, 50 ms apart. Runs on the window's main loop, so it never blocks the page.
inline void PollUntil(WindowHost& host, std::string script,
                      std::function<bool(const std::string&)> ok,
                      std::function<void(bool, const std::string&)> done, int tries = 400) {
  host.Evaluate(script, [&host, script, ok, done, tries](base::Result<std::string> r) {
    std::string got = r ? *r : "error: " + r.error().Message();
    if (r && ok(*r)) return done(true, got);
    if (tries <= 0) return done(false, got);
    auto* again = new std::function<void()>([&host, script, ok, done, tries] {
      PollUntil(host, script, ok, done, tries - 1);
    });
    g_timeout_add(50, +[](gpointer p) -> gboolean {
      auto* f = static_cast<std::function<void()>*>(p);
      (*f)();
      delete f;
      return G_SOURCE_REMOVE;
    }, again);
  });
}

}  // namespace orvane::shell::testing
