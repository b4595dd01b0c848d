// A profile folder's saved sign-ins as the console and the command-line tool manage them: the
// side files beside a profile, removing a saved sign-in, signing one out on this computer.
#pragma once

#include <string>

namespace orvane::cliprofile {

// Side files beside a profile file F: F without its extension, then ".name" or ".orgid".
std::string NameFile(const std::string& profilePath);
std::string OrgIDFile(const std::string& profilePath);

// A bare "<name>.json" (no folder separators, any letter case of the extension).
bool BareJSONName(const std::string& name);

// Removes a saved sign-in of folder by file name, with its side files, unless it is current;
// "" or the message.
std::string RemoveSaved(const std::string& folder, const std::string& file, const std::string& current);

// Signs the profile out on this computer (keeps its counter); "" or the message.
std::string DropSession(const std::string& profilePath);

}  // namespace orvane::cliprofile
