// Base64 (RFC 4648, with padding), for the terminal's clipboard sequence (OSC 52).
#pragma once

#include <string>
#include <string_view>

namespace scanwerk::terminal {

std::string base64(std::string_view bytes);

}  // namespace scanwerk::terminal
