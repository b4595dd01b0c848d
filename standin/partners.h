// Partner orgs as another org sees them (partners.cpp).
#pragma once

namespace orvane::standin {

class Service;

// `partner show`: a partner org by handle, full handle or id.
void RegisterPartnerHandlers(Service& svc);

}  // namespace orvane::standin
