// morvane-publish: makes, signs and checks releases of the game.
//   morvane-publish keygen [KEY_FILE]
//   morvane-publish publish GAME_FOLDER OUT_FOLDER --key KEY --version N [--run PROGRAM]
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

#include "publish/release_folder.h"

namespace {

constexpr char kUsage[] =
    "usage: morvane-publish keygen [KEY_FILE]            (default release.key; public key in KEY_FILE.pub)\n"
    "       morvane-publish publish GAME_FOLDER OUT_FOLDER --key KEY --version N [--run PROGRAM]\n"
    "       morvane-publish sign FILE [--key KEY]               (FILE.sig; default key release.key)\n"
    "       morvane-publish verify OUT_FOLDER --public-key PUB\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int Report(const publish::Problems& problems) {
  for (const std::string& problem : problems) std::fprintf(stderr, "morvane-publish: %s\n", problem.c_str());
  return problems.empty() ? 0 : 1;
}

// Positional arguments and "--name value" options, each option at most once
// and only the allowed ones; false otherwise.
bool SplitArguments(int argc, char** argv, const std::vector<std::string>& allowed,
                    std::vector<std::string>* positional, std::map<std::string, std::string>* options) {
  for (int i = 2; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.compare(0, 2, "--") != 0) {
      positional->push_back(argument);
      continue;
    }
    bool known = false;
    for (const std::string& name : allowed) known = known || argument == "--" + name;
    if (!known || i + 1 == argc || !options->emplace(argument.substr(2), argv[i + 1]).second) return false;
    ++i;
  }
  return true;
}

bool ParseVersion(const std::string& text, uint64_t* version) {
  if (text.empty() || text.size() > 16 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *version = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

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
    if (!SplitArguments(argc, argv, {"key", "version", "run"}, &positional, &options) || positional.size() != 2 ||
        options.count("key") == 0 || options.count("version") == 0 ||
        !ParseVersion(options["version"], &request.version))
      return Usage();
    request.gameFolder = positional[0];
    request.outFolder = positional[1];
    request.keyPath = options["key"];
    request.run = options["run"];
    publish::PublishCounts counts;
    const int result = Report(publish::PublishRelease(request, &counts));
    if (result == 0) {
      const std::string summary = "version " + std::to_string(request.version) + ": " +
                                  std::to_string(counts.files) + " files, " + std::to_string(counts.written) +
                                  " packed files written, " + std::to_string(counts.reused) + " already there\n";
      std::fputs(summary.c_str(), stdout);
    }
    return result;
  }
  if (verb == "sign") {
    if (!SplitArguments(argc, argv, {"key"}, &positional, &options) || positional.size() != 1) return Usage();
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
  try {
    return Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "morvane-publish: %s\n", error.what());
    return 1;
  }
}
