// `partner show`: what this control plane knows of another org. The handle is vouched for only
// once the registry holds it (verified); the display name is the org's own choice, never
// vouched for (named_by_owner).
#include "standin/partners.h"

#include <fmt/format.h>

#include "control/base/quote.h"
#include "control/protocol/settings.h"
#include "standin/handlers.h"
#include "standin/service.h"

namespace orvane::standin {

using base::json::Value;

namespace {

base::Result<Outcome> partnerShow(CallCtx& c) {
  auto key = c.args.Str("partner");
  const std::string suffix = "." + std::string(settings::kRegistryDomain);
  auto handle = key.size() > suffix.size() && key.ends_with(suffix) ? key.substr(0, key.size() - suffix.size()) : key;
  ORVANE_TRY(auto row, c.db.One("SELECT id, handle, name FROM orgs WHERE handle = ? OR id = ?", {handle, handle}));
  if (!row || handle.empty()) return Refuse(404, "not_found", fmt::format("no org {}", base::Quote(key)));
  bool verified = RegistryState(c.db, row->Text(0)) == "registered";
  return Ok(Value{{"org", row->Text(0)},
                  {"handle", row->Text(1)},
                  {"display_name", row->Text(2)},
                  {"fqdn", verified ? row->Text(1) + suffix : std::string()},
                  {"verified", verified},
                  {"named_by_owner", true},
                  {"self", row->Text(0) == c.org}});
}

}  // namespace

void RegisterPartnerHandlers(Service& svc) { svc.Handle("partner show", partnerShow); }

}  // namespace orvane::standin
