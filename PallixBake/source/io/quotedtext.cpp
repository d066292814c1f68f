#include "io/quotedtext.h"

namespace Pallix::Bake {

namespace {

void AppendEscaped(std::string& out, std::string_view text) {
    static constexpr char Hex[] = "0123456789abcdef";
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            out.push_back(c);
            continue;
        }
        out.append("\\x");
        out.push_back(Hex[byte >> 4]);
        out.push_back(Hex[byte & 0xf]);
    }
}

}  // namespace

std::string EscapedText(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    AppendEscaped(escaped, text);
    return escaped;
}

std::string QuotedText(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.push_back('\'');
    AppendEscaped(quoted, text);
    quoted.push_back('\'');
    return quoted;
}

}  // namespace Pallix::Bake
