// Text inside XML elements and attributes, as the movie's call protocol
// carries it: the launcher's requests and the player's answers.
#pragma once

#include <string>
#include <string_view>

// & < > " ' as their entities.
std::string XmlEscape(std::string_view text);

// The five entities above turned back into their characters; anything else,
// unknown entities included, stays as it is.
std::string XmlUnescape(std::string_view text);
