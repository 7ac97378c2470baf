// The argument list of a movie command: the argument text split at commas.
#pragma once

#include <string>
#include <string_view>
#include <vector>

using CommandArgs = std::vector<std::string>;

// Non-empty pieces between commas in their order (as strtok yields them),
// then empty strings until the list holds one entry more than the text has
// commas. Empty fields therefore do not keep their places: "a,,b" gives
// a, b and an empty string. The list is never empty.
CommandArgs SplitCommandArgs(std::string_view text);
