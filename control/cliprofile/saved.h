// A profile folder's saved sign-ins as the console and the command-line tool manage them: the
// side files beside a profile, removing a saved sign-in, signing one out on this computer.
#pragma once

#include <string>

#include "control/cliprofile/login.h"

namespace orvane::cliprofile {

// Side files beside a profile file F: F without its extension, then ".name" or ".orgid".
std::string NameFile(const std::string& profilePath);
std::string OrgIDFile(const std::string& profilePath);

// A bare "<name>.json" (no folder separators, any letter case of the extension).
bool BareJSONName(const std::string& name);

// Removes a saved sign-in of folder by file name, with its side files, unless it is current;
// "" or the message.
std::string RemoveSaved(const std::string& folder, const std::string& file, const std::string& current);

// CON, PRN, AUX, NUL, COM1-9 or LPT1-9 before the first dot, in any letter case: names a file
// can't have on every system the profiles travel to.
bool ReservedName(const std::string& stem);
// The org as a file stem: an org id as it is, else lower case and cut at its first inner dot.
std::string OrgRef(const std::string& org);
// A stem that can name a file on every system the profiles travel to.
bool FileStemOK(const std::string& stem);
// Whether a non-empty regular file is at path.
bool SavedFile(const std::string& path);
// The first line of a name, trimmed, at most 64 characters.
std::string CleanName(const std::string& s);
// A development control plane served over plain http on localhost: its passkeys claim the
// https origin of the rpId (a passkey origin is never http or with a port). "" otherwise.
std::string LoopbackOrigin(const std::string& api, const std::string& rpID);
// The options of Init for a new sign-in: the values trimmed, the key in the TPM, the passkey
// site kept only when it isn't the API's own host.
InitOptions NewSignInOptions(const std::string& api, const std::string& org, const std::string& aud,
                             const std::string& rpID, bool another);

// Signs the profile out on this computer (keeps its counter); "" or the message.
std::string DropSession(const std::string& profilePath);

}  // namespace orvane::cliprofile
