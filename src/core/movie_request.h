// The request through which the launcher calls a function of the movie.
#pragma once

#include <string>
#include <string_view>

#include "core/xml_text.h"

// <invoke name="NAME" returntype="xml"><arguments><string>TEXT</string></arguments></invoke>
// The name and the text are XML-escaped (& < > " '), as the call protocol
// requires: a value such as a path with an ampersand, or a command line or
// token handed in by a platform, then reaches the movie as the same text
// and can never end the string element or add arguments.
std::string BuildInvokeRequest(std::string_view name, std::string_view text);
