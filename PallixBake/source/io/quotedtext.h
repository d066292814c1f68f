#pragma once

#include <string>
#include <string_view>

namespace Pallix::Bake {

// Text taken from a file, for a message that names it. Control bytes (below 0x20, and 0x7f) are
// written as \xNN: a NUL would end the message wherever it is read as a C string, and a line end
// would break it. Every other byte, UTF-8 included, stays as it is.
std::string EscapedText(std::string_view text);
// The same in single quotes.
std::string QuotedText(std::string_view text);

}  // namespace Pallix::Bake
