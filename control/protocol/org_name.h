// An org's name as the org itself signed it, fetched from the control plane. Callers only want
// a name, so every failure (network, status, size, signature, anchor, org, controller, a
// refused name) gives the empty text and they fall back to the handle or the id.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "control/base/context.h"
#include "control/base/http.h"
#include "control/base/result.h"
#include "control/base/time.h"

namespace orvane::protocol {

inline constexpr std::chrono::seconds kOrgNameTimeout{10};

// From the control plane's discovery ("/.well-known/orvane"); client may be null.
std::string OrgName(const base::Context& ctx, base::http::Client* client, std::string_view apiURL,
                    std::string_view controllerID, std::string_view org, base::TimePoint now);

// From one trust document's envelope bytes.
std::string OrgNameFromTrust(std::string_view raw, std::string_view controllerID,
                             std::string_view org, base::TimePoint now);

// From the control plane's "/v1/admin/trust/<org>"; client may be null.
std::string FetchOrgName(const base::Context& ctx, base::http::Client* client, std::string_view apiURL,
                         std::string_view controllerID, std::string_view org,
                         base::TimePoint now);

namespace detail {
// Escapes a text for use as one URL path segment.
std::string pathEscape(std::string_view s);
}  // namespace detail

}  // namespace orvane::protocol
