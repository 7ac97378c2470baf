// morvane-publish: makes, signs and checks releases of the game.
//   morvane-publish keygen [KEY_FILE]
//   morvane-publish publish GAME_FOLDER OUT_FOLDER --key KEY --version N [--run PROGRAM]
//                   [--format 1|2] [--level L]
//   morvane-publish prune OUT_FOLDER [--keep N]
//   morvane-publish sign FILE [--key KEY]
//   morvane-publish verify OUT_FOLDER --public-key PUB
// Exit code 0 on success, 1 when the work failed (every problem on stderr),
// 2 for a command line that is not one of these.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "core/release_manifest.h"
#include "publish/release_folder.h"

namespace {

constexpr char kUsage[] =
    "usage: morvane-publish keygen [KEY_FILE]            (default release.key; public key in KEY_FILE.pub)\n"
    "       morvane-publish publish GAME_FOLDER OUT_FOLDER --key KEY --version N [--run PROGRAM]\n"
    "                       [--format 1|2] [--level L]   (default format 2, zstd level 15: 1 to 22)\n"
    "       morvane-publish prune OUT_FOLDER [--keep N]         (chunks no kept release names; default: keep all)\n"
    "       morvane-publish sign FILE [--key KEY]               (FILE.sig; default key release.key)\n"
    "       morvane-publish verify OUT_FOLDER --public-key PUB\n";

// Exit code 2 is kept for a bad command line, apart from the 1 that Report gives for failed work.
int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Turns a problem list into the exit code: an empty list is success.
int Report(const publish::Problems& problems) {
  for (const std::string& problem : problems) std::fprintf(stderr, "morvane-publish: %s\n", problem.c_str());
  return problems.empty() ? 0 : 1;
}

// Positional arguments and "--name value" options, each option at most once
// and only the allowed ones; false otherwise.
bool SplitArguments(int argc, char** argv, const std::vector<std::string>& allowed,
                    std::vector<std::string>* positional, std::map<std::string, std::string>* options) {
  // Starts at 2, after the program name and the verb. "publish game out --key k --version 7" gives
  // the positionals game and out, and the options key=k and version=7.
  for (int i = 2; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.compare(0, 2, "--") != 0) {
      positional->push_back(argument);
      continue;
    }
    bool known = false;
    for (const std::string& name : allowed) known = known || argument == "--" + name;
    // Refuses an unknown option, one at the end without a value, and one given twice, which
    // emplace reports by not inserting. The value is taken as it stands, even if it begins with
    // "--".
    if (!known || i + 1 == argc || !options->emplace(argument.substr(2), argv[i + 1]).second) return false;
    ++i;
  }
  return true;
}

// At most 16 digits stay far below 2^64, so strtoull cannot overflow. Zero and numbers above 2^53
// - 1 pass here; PublishRelease refuses them as versions, and ParseCount applies its own range.
bool ParseVersion(const std::string& text, uint64_t* version) {
  if (text.empty() || text.size() > 16 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *version = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

// A whole number from 1 to max, or the fallback for an option not given.
bool ParseCount(const std::map<std::string, std::string>& options, const char* name, uint64_t max, uint64_t fallback,
                uint64_t* value) {
  const auto option = options.find(name);
  if (option == options.end()) {
    *value = fallback;
    return true;
  }
  // `*value` may be written even when the result is false, so callers must not use it then.
  return ParseVersion(option->second, value) && *value >= 1 && *value <= max;
}

// "8.1 GiB", "61 MiB", "512 bytes".
std::string Size(uint64_t bytes) {
  const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  // Stops at TiB, the last unit, so larger amounts just show a bigger number. 1536 bytes become
  // 1.5 and print as "1.5 KiB"; 61 MiB is 10 or more and prints without a decimal.
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 || value >= 10 ? "%.0f %s" : "%.1f %s", value, units[unit]);
  return text;
}

std::string Summary(const publish::PublishRequest& request, const publish::PublishCounts& counts) {
  std::string text = "version " + std::to_string(request.version) + ": " + std::to_string(counts.files) + " files, " +
                     Size(counts.bytes);
  // In format 1 the written and reused counts are packed files; in format 2 they are chunks, with
  // byte totals beside them.
  if (request.format == 1)
    return text + "; " + std::to_string(counts.written) + " packed files written, " + std::to_string(counts.reused) +
           " already there\n";
  text += "; chunks: " + std::to_string(counts.reused) + " reused (" + Size(counts.reusedBytes) + "), " +
          std::to_string(counts.written) + " new (" + Size(counts.writtenBytes) + " unpacked, " +
          Size(counts.writtenPackedBytes) + " packed)\n";
  // 0 means that no readable manifest was there before this publish, so there is nothing to
  // compare with.
  if (counts.previousVersion != 0)
    text += "version " + std::to_string(counts.previousVersion) + " held " + std::to_string(counts.shared) +
            " of its chunks (" + Size(counts.sharedBytes) + ")\n";
  return text;
}

// Each verb splits its arguments with its own list of options, checks them completely before any
// work starts, and hands over to the publish library. Success messages go to stdout, problems to
// stderr.
int Run(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string verb = argv[1];
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;

  if (verb == "keygen") {
    if (!SplitArguments(argc, argv, {}, &positional, &options) || positional.size() > 1) return Usage();
    const std::string keyPath = positional.empty() ? "release.key" : positional[0];
    std::string publicHex;
    const int result = Report(publish::MakeKeyPair(keyPath, &publicHex));
    if (result == 0) {
      std::printf("secret key: %s (keep it off the servers)\npublic key: %s.pub\n%s\n", keyPath.c_str(),
                  keyPath.c_str(), publicHex.c_str());
    }
    return result;
  }
  if (verb == "publish") {
    publish::PublishRequest request;
    uint64_t format = 0, level = 0;
    // The order matters: the count checks come before options["version"], since operator[] would
    // insert an empty entry for a missing option.
    if (!SplitArguments(argc, argv, {"key", "version", "run", "format", "level"}, &positional, &options) ||
        positional.size() != 2 || options.count("key") == 0 || options.count("version") == 0 ||
        !ParseVersion(options["version"], &request.version) || !ParseCount(options, "format", 2, 2, &format) ||
        !ParseCount(options, "level", 22, publish::kDefaultChunkLevel, &level))
      return Usage();
    request.gameFolder = positional[0];
    request.outFolder = positional[1];
    request.keyPath = options["key"];
    // Without --run this is an empty string, which PublishRelease takes as a request to find the
    // program itself.
    request.run = options["run"];
    request.format = static_cast<int>(format);
    request.level = static_cast<int>(level);
    publish::PublishCounts counts;
    const int result = Report(publish::PublishRelease(request, &counts));
    if (result == 0) std::fputs(Summary(request, counts).c_str(), stdout);
    return result;
  }
  if (verb == "prune") {
    uint64_t keep = 0;
    // The fallback 0 means keep every release, but a given value must be at least 1, so "--keep 0"
    // is a usage error.
    if (!SplitArguments(argc, argv, {"keep"}, &positional, &options) || positional.size() != 1 ||
        !ParseCount(options, "keep", core::kMaxManifestNumber, 0, &keep))
      return Usage();
    publish::PruneCounts counts;
    const int result = Report(publish::PruneReleases(positional[0], keep, &counts));
    // The counts are printed even after a failure, because some files may have been removed before
    // it.
    for (const std::string& unread : counts.unread)
      std::printf("%s: not signed or not readable, left alone\n", unread.c_str());
    std::string kept;
    for (uint64_t version : counts.kept) kept += " " + std::to_string(version);
    std::printf("kept versions:%s; removed %zu releases, %zu chunks (%s), %zu temporary files\n", kept.c_str(),
                counts.dropped.size(), counts.chunks, Size(counts.bytes).c_str(), counts.temporary);
    return result;
  }
  if (verb == "sign") {
    if (!SplitArguments(argc, argv, {"key"}, &positional, &options) || positional.size() != 1) return Usage();
    // count is asked first, so that a missing --key gives the default name and not an empty path.
    const std::string keyPath = options.count("key") ? options["key"] : "release.key";
    const int result = Report(publish::SignFile(positional[0], keyPath));
    if (result == 0) std::printf("%s%s: signed\n", positional[0].c_str(), ".sig");
    return result;
  }
  if (verb == "verify") {
    if (!SplitArguments(argc, argv, {"public-key"}, &positional, &options) || positional.size() != 1 ||
        options.count("public-key") == 0)
      return Usage();
    const int result = Report(publish::VerifyRelease(positional[0], options["public-key"]));
    if (result == 0) std::printf("%s: signed and whole\n", positional[0].c_str());
    return result;
  }
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  // Some calls below, such as fs::exists without an error code, report failure by throwing; this
  // turns such an exception into a message and exit code 1.
  try {
    return Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "morvane-publish: %s\n", error.what());
    return 1;
  }
}
