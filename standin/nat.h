// Local networks and NAT resources: site add and set, nat add, set and remove (nat.cpp).
#pragma once

#include "standin/service.h"

namespace orvane::standin {

void RegisterNatHandlers(Service& svc);

}  // namespace orvane::standin
