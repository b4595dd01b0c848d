// Seats: an existing sign-in of the same person on this computer. Making a second device key
// for a controller where one already works only leaves a key waiting for an approval, so a new
// profile first looks for the newest matching profile file.
#pragma once

#include <string>

#include "control/base/error.h"
#include "control/cliprofile/profile.h"

namespace orvane::cliprofile {

inline const base::Error ErrExistingSeat =
    base::Error::Sentinel("this computer already has your sign-in for this org");
inline const base::Error ErrOtherOrgSeat =
    base::Error::Sentinel("this computer already has your sign-in on this controller");

// This computer already has this person's sign-in for this org.
struct ExistingError {
  std::string Path;
  std::string Org;
  std::string Message() const;
  // The message as an error that is Is(ErrExistingSeat).
  base::Error Err() const;
};

// This computer already has this person's sign-in on this controller, for another org.
struct OtherOrgSeatError {
  std::string Path;
  std::string SeatOrg;
  std::string Org;
  std::string Message() const;
  base::Error Err() const;  // Is(ErrOtherOrgSeat)
};

// What a new profile asks for: the fields of the sign-in options that seats are matched on.
struct SeatQuery {
  std::string API;
  std::string Aud;
  std::string Org;
  std::string Key;  // the key kind asked for: "tpm", "software" or "browser"
};

// The matching rules, one by one.
bool SameKeyStore(const Profile& p, const SeatQuery& q);
bool SameController(const Profile& p, const SeatQuery& q);  // same API, aud and org
bool SamePath(const std::string& a, const std::string& b);
// The profile is a second person's sign-in: marked "another", or a file named like "admin_2"
// (but not like an org id, "org_5abc").
bool AnotherPersonsSeat(const Profile& p, const std::string& path);
bool IsExistingSeat(const Profile& p, const SeatQuery& q);
bool IsOtherOrgSeat(const Profile& p, const SeatQuery& q);

struct Seat {
  std::string Path;  // empty when none
  std::string Org;
};

// The newest profile file that holds this person's seat for q's org; envProfile is the
// ORVANE_PROFILE path (may be empty), skip the profile being made.
Seat FindExistingSeat(const std::string& envProfile, const std::string& skip, const SeatQuery& q);
// The newest profile file that holds this person's seat on q's controller for another org.
Seat FindOtherOrgSeat(const std::string& envProfile, const std::string& skip, const SeatQuery& q);

}  // namespace orvane::cliprofile
