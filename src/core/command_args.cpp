/*
 * Sizes the list by the comma count; n commas part at most n + 1 pieces, so resizing only adds.
 */
#include "core/command_args.h"

#include <algorithm>

#include "core/text.h"

CommandArgs SplitCommandArgs(std::string_view text) {
  CommandArgs args;
  for (std::string_view piece : core::SplitTokens(text, ",")) args.emplace_back(piece);
  const size_t count = static_cast<size_t>(std::count(text.begin(), text.end(), ',')) + 1;
  args.resize(count);
  return args;
}
