// Quote prints a text as a double-quoted, backslash-escaped literal — the `%q` of every
// message: printable characters as they are, \a \b \f \n \r \t \v, \xHH for control bytes and
// invalid UTF-8, \uXXXX and \UXXXXXXXX for other non-printable characters.
#pragma once

#include <string>
#include <string_view>

namespace orvane::base {

std::string Quote(std::string_view s);

// Printable in the sense Quote uses: letters, marks, numbers, punctuation, symbols and the
// ASCII space.
bool IsPrint(char32_t r);

}  // namespace orvane::base
