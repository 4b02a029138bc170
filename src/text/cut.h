// Cuts of texts by characters and by terminal columns: a cut never splits a character. A
// character is one valid UTF-8 sequence, or one byte that starts none.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace scanwerk {

// Window titles show at most 127 characters; message-box texts and captions at most 240.
inline constexpr std::size_t kTitleCharacters = 127;
inline constexpr std::size_t kMessageBoxCharacters = 240;

// The first `characters` characters of a text.
std::string first_characters(std::string_view utf8, std::size_t characters);

// The text without its last character.
std::string without_last_character(std::string_view utf8);

// Columns a text takes on a terminal: one per character, two for the wide East Asian ranges.
std::size_t display_width(std::string_view utf8);
// The longest start of a text that takes at most `columns` columns.
std::string cut_to_width(std::string_view utf8, std::size_t columns);

}  // namespace scanwerk
