// Texts on their way to and from the desktop: the character cuts of titles and message boxes
// and the line ends of the clipboard.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace scanwerk {

// The first `characters` characters of a UTF-8 text. A character is one valid UTF-8 sequence or
// one byte that does not start one, so a cut never splits a character.
std::string first_characters(std::string_view utf8, std::size_t characters);

// CR LF and lone CR become LF: the line ends of text that leaves the program on Linux.
std::string to_lf(std::string_view text);

// Titles show at most 127 characters; message-box texts and captions at most 240.
inline constexpr std::size_t kTitleCharacters = 127;
inline constexpr std::size_t kMessageBoxCharacters = 240;

}  // namespace scanwerk
