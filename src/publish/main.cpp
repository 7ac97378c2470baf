// morvane-publish: makes, signs and checks releases of the game.
//   morvane-publish keygen [KEY_FILE]
//   morvane-publish publish GAME_FOLDER OUT_FOLDER --key KEY --version N [--run PROGRAM]
//                   [--format 1|2] [--level L]
//   morvane-publish prune OUT_FOLDER [--keep N]
//   morvane-publish sign FILE [--key KEY]
//   morvane-publish verify OUT_FOLDER --public-key PUB
//   morvane-publish list OUT_FOLDER [--json]
//   morvane-publish cost GAME_FOLDER OUT_FOLDER [--version N] [--run PROGRAM] [--level L]
//   morvane-publish promote OUT_FOLDER OLD_VERSION --version N --key KEY
//   morvane-publish push OUT_FOLDER s3://BUCKET/PREFIX --endpoint URL [--region R] [--credentials FILE]
// Exit code 0 on success, 1 when the work failed (every problem on stderr),
// 2 for a command line that is not one of these.
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "core/release_manifest.h"
#include "core/release_signature.h"
#include "publish/release_folder.h"
#include "publish/release_history.h"
#include "publish/release_push.h"
#include "publish/store_text.h"
#ifdef MORVANE_PUSH_TEST_SWITCH
#include "publish/push_test_switch.h"
#endif

namespace {

// The defaults named in this text are words only. Run supplies release.key and format 2 itself,
// the level comes from kDefaultChunkLevel and the region from StoreAddress, so a default changed
// there has to be changed here as well.
constexpr char kUsage[] =
    "usage: morvane-publish keygen [KEY_FILE]            (default release.key; public key in KEY_FILE.pub)\n"
    "       morvane-publish publish GAME_FOLDER OUT_FOLDER --key KEY --version N [--run PROGRAM]\n"
    "                       [--format 1|2] [--level L]   (default format 2, zstd level 15: 1 to 22)\n"
    "       morvane-publish prune OUT_FOLDER [--keep N]         (chunks no kept release names; default: keep all)\n"
    "       morvane-publish sign FILE [--key KEY]               (FILE.sig; default key release.key)\n"
    "       morvane-publish verify OUT_FOLDER --public-key PUB\n"
    "       morvane-publish list OUT_FOLDER [--json]            (the kept releases, oldest first)\n"
    "       morvane-publish cost GAME_FOLDER OUT_FOLDER [--version N] [--run PROGRAM] [--level L]\n"
    "                       (what publishing it would download; nothing written)\n"
    "       morvane-publish promote OUT_FOLDER OLD_VERSION --version N --key KEY\n"
    "                       (an earlier release's files published again as version N)\n"
    "       morvane-publish push OUT_FOLDER s3://BUCKET/PREFIX --endpoint URL [--region R] [--credentials FILE]\n"
    "                       (to an S3-compatible store; keys from FILE or AWS_ACCESS_KEY_ID and\n"
    "                       AWS_SECRET_ACCESS_KEY; default region us-east-1)\n";

// Returns the exit code so that Run can end with "return Usage()". The text goes to stderr, which
// keeps stdout free for results such as the JSON listing.
int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// An empty list is what success looks like throughout the publisher, so the exit code follows from
// the list alone: 0 for none, 1 for one problem or many. Code 2 stays reserved for Usage.
int Report(const publish::Problems& problems) {
  for (const std::string& problem : problems) std::fprintf(stderr, "morvane-publish: %s\n", problem.c_str());
  return problems.empty() ? 0 : 1;
}

// Positional arguments, "--name value" options and "--name" flags (an empty
// value), each at most once and only the allowed ones; false otherwise.
bool SplitArguments(int argc, char** argv, const std::vector<std::string>& allowed,
                    std::vector<std::string>* positional, std::map<std::string, std::string>* options,
                    const std::vector<std::string>& flags = {}) {
  // argv[0] is the program and argv[1] the verb, which Run has already checked is there. With
  // nothing after the verb the loop does not run and the result is true.
  for (int i = 2; i < argc; ++i) {
    const std::string argument = argv[i];
    // A single dash does not make an option: "-x" is a positional argument. A bare "--" matches no
    // name and is refused below.
    if (argument.compare(0, 2, "--") != 0) {
      positional->push_back(argument);
      continue;
    }
    bool known = false, flag = false;
    for (const std::string& name : allowed) known = known || argument == "--" + name;
    for (const std::string& name : flags) flag = flag || argument == "--" + name;
    // A flag takes no value, so the next argument is looked at on its own. emplace does not
    // overwrite, and its false result is how a repeated flag is found.
    if (flag) {
      if (!options->emplace(argument.substr(2), "").second) return false;
      continue;
    }
    // The order of the tests matters: argv[i + 1] is read only once it is known to exist. The
    // value is taken whatever it looks like, so "--key --version 3" gives the key "--version" and
    // leaves 3 as a positional argument.
    if (!known || i + 1 == argc || !options->emplace(argument.substr(2), argv[i + 1]).second) return false;
    // Steps over the value just taken, which would otherwise be read again as an argument of its
    // own.
    ++i;
  }
  return true;
}

// Takes decimal digits only, with no sign, space or prefix. Zero and leading zeros pass ("007" is
// 7), so a caller that cannot use 0 has to refuse it.
bool ParseVersion(const std::string& text, uint64_t* version) {
  // Sixteen digits are at most 9999999999999999, far below 2^64, so strtoull cannot overflow. The
  // tighter limit on versions is checked where a release is composed or promoted.
  if (text.empty() || text.size() > 16 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *version = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

// A whole number from 1 to max, or the fallback for an option not given.
bool ParseCount(const std::map<std::string, std::string>& options, const char* name, uint64_t max, uint64_t fallback,
                uint64_t* value) {
  const auto option = options.find(name);
  // The fallback is not held to the range. Prune relies on this: it passes 0 to mean "keep all",
  // while a typed "--keep 0" is refused below.
  if (option == options.end()) {
    *value = fallback;
    return true;
  }
  // The value is compared only after it has been parsed, since ParseVersion leaves it unwritten on
  // failure. With a max of 22, "22" passes while "23" and "0" do not.
  return ParseVersion(option->second, value) && *value >= 1 && *value <= max;
}

// "8.1 GiB", "61 MiB", "512 bytes".
std::string Size(uint64_t bytes) {
  const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  // Stops at index 4, the last unit, so anything larger is shown as a growing number of TiB. 1536
  // bytes go round once and become 1.5 with unit 1, KiB.
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  // One decimal is shown below 10 and none from there on, and plain bytes have none either: 1536
  // gives "1.5 KiB", 20480 gives "20 KiB" and 512 gives "512 bytes".
  std::snprintf(text, sizeof text, unit == 0 || value >= 10 ? "%.0f %s" : "%.1f %s", value, units[unit]);
  return text;
}

// The counters written and reused mean different things by format: packed files in format 1,
// chunks in format 2. That is why the wording splits on the format.
std::string Summary(const publish::PublishRequest& request, const publish::PublishCounts& counts) {
  std::string text = "version " + std::to_string(request.version) + ": " + std::to_string(counts.files) + " files, " +
                     Size(counts.bytes);
  if (request.format == 1)
    return text + "; " + std::to_string(counts.written) + " packed files written, " + std::to_string(counts.reused) +
           " already there\n";
  text += "; chunks: " + std::to_string(counts.reused) + " reused (" + Size(counts.reusedBytes) + "), " +
          std::to_string(counts.written) + " new (" + Size(counts.writtenBytes) + " unpacked, " +
          Size(counts.writtenPackedBytes) + " packed)\n";
  // Zero means that no readable manifest stood at the top of the folder when the release was
  // composed, as with a first release, so there is nothing to compare with.
  if (counts.previousVersion != 0)
    text += "version " + std::to_string(counts.previousVersion) + " held " + std::to_string(counts.shared) +
            " of its chunks (" + Size(counts.sharedBytes) + ")\n";
  return text;
}

// "2024-05-01 10:00:00", UTC.
std::string UtcTime(int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  // gmtime hands out storage that a later call overwrites, so the result is formatted at once and
  // not kept. It is null for a time it cannot express, and then the "?" below stays.
  const std::tm* utc = std::gmtime(&time);
  char text[32] = "?";
  if (utc != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", utc);
  return text;
}

// These lines go to stdout and leave the exit code alone: a release that was passed over is
// information, not a failure.
void PrintUnread(const std::vector<std::string>& unread) {
  for (const std::string& path : unread) std::printf("%s: not signed or not readable, left alone\n", path.c_str());
}

// One line a release; sizes in bytes as well in the JSON.
void PrintListing(const std::vector<publish::ListedRelease>& releases) {
  // The column widths must match those of the row format below. The 19 is the length of a time
  // such as "2024-05-01 10:00:00".
  std::printf("%8s %6s  %-19s %6s %10s %10s %10s\n", "version", "format", "file time (UTC)", "files", "size",
              "packed", "adds");
  for (const publish::ListedRelease& release : releases) {
    // The strings made by Size and UtcTime are temporaries that live until the printf call is
    // over, so their c_str pointers stay valid for it.
    std::printf("%8llu %6d  %-19s %6zu %10s %10s %10s\n", static_cast<unsigned long long>(release.version),
                release.format, UtcTime(release.fileTime).c_str(), release.files, Size(release.bytes).c_str(),
                Size(release.packedBytes).c_str(), Size(release.addedBytes).c_str());
  }
}

// Deleters that call, not function pointers: cJSON's functions are stdcall
// on the 32-bit build.
struct JsonDeleter {
  // Deletes the item with everything attached beneath it, so it is meant for a root and not for an
  // item that already has a parent.
  void operator()(cJSON* item) const { cJSON_Delete(item); }
};
// The printed text comes from cJSON's own allocator and has to go back through cJSON_free, not
// through delete.
struct JsonTextDeleter {
  void operator()(char* text) const { cJSON_free(text); }
};

void PrintListingJson(const std::vector<publish::ListedRelease>& releases, const std::vector<std::string>& unread) {
  // The root alone has an owner here. Whatever is added to it belongs to the tree and goes with
  // it, so the raw pointers below must not be freed.
  const std::unique_ptr<cJSON, JsonDeleter> root(cJSON_CreateObject());
  cJSON* list = cJSON_AddArrayToObject(root.get(), "releases");
  for (const publish::ListedRelease& release : releases) {
    cJSON* item = cJSON_CreateObject();
    cJSON_AddItemToArray(list, item);
    // cJSON keeps numbers as doubles, which hold whole numbers exactly up to 2^53. Versions are
    // limited to 2^53 - 1 when a release is made, so they survive the cast.
    cJSON_AddNumberToObject(item, "version", static_cast<double>(release.version));
    cJSON_AddNumberToObject(item, "format", release.format);
    // The zone is written into the value because JSON has no column heading to carry it, as the
    // table does.
    cJSON_AddStringToObject(item, "fileTime", (UtcTime(release.fileTime) + " UTC").c_str());
    cJSON_AddNumberToObject(item, "files", static_cast<double>(release.files));
    cJSON_AddNumberToObject(item, "bytes", static_cast<double>(release.bytes));
    cJSON_AddNumberToObject(item, "packedBytes", static_cast<double>(release.packedBytes));
    cJSON_AddNumberToObject(item, "addedBytes", static_cast<double>(release.addedBytes));
  }
  // The array is there even when it is empty, so a reader can count on the key. Unread releases go
  // inside the document because loose lines after it would break the JSON.
  cJSON* unreadList = cJSON_AddArrayToObject(root.get(), "unread");
  for (const std::string& path : unread) cJSON_AddItemToArray(unreadList, cJSON_CreateString(path.c_str()));
  // The text is null when printing fails, and the line below then prints an empty line instead of
  // handing null to %s.
  const std::unique_ptr<char, JsonTextDeleter> text(cJSON_PrintUnformatted(root.get()));
  std::printf("%s\n", text ? text.get() : "");
}

void PrintCosts(const publish::ReleaseCosts& costs) {
  std::printf("version %llu: %zu files, %s; to download, packed:\n", static_cast<unsigned long long>(costs.version),
              costs.files, Size(costs.bytes).c_str());
  for (const publish::UpdateCost& cost : costs.costs) {
    // fromVersion 0 stands for a player who has nothing installed yet, so it gets words in place
    // of a number.
    const std::string from =
        cost.fromVersion == 0 ? std::string("fresh install") : "from version " + std::to_string(cost.fromVersion);
    // The download is given twice, rounded for reading and in exact bytes for comparing two costs
    // that round to the same text.
    std::printf("  %-22s %10s (%llu bytes), %zu files written (%s)\n", from.c_str(), Size(cost.downloadBytes).c_str(),
                static_cast<unsigned long long>(cost.downloadBytes), cost.files, Size(cost.writeBytes).c_str());
  }
}

// The store's keys: from --credentials FILE, otherwise the environment,
// never the command line (where any user of the machine could read them).
bool ReadCredentials(const std::map<std::string, std::string>& options, publish::StoreCredentials* credentials) {
  // A file given on the command line decides alone: when it cannot be read or parsed the call
  // fails, and the environment is not tried instead.
  const auto file = options.find("credentials");
  if (file != options.end()) {
    std::vector<uint8_t> bytes;
    if (!core::ReadWholeFile(file->second, &bytes)) {
      std::fprintf(stderr, "morvane-publish: cannot read %s\n", file->second.c_str());
      return false;
    }
    // ParseCredentials answers with the problem as text, empty for success, so the emptiness of
    // that text is this function's result.
    const std::string problem = publish::ParseCredentials(std::string(bytes.begin(), bytes.end()), credentials);
    if (!problem.empty()) std::fprintf(stderr, "morvane-publish: %s: %s\n", file->second.c_str(), problem.c_str());
    return problem.empty();
  }
  const char* id = std::getenv("AWS_ACCESS_KEY_ID");
  const char* secret = std::getenv("AWS_SECRET_ACCESS_KEY");
  // A variable set to nothing counts as missing, and one key without the other is no use, so both
  // must be there and filled.
  if (id == nullptr || *id == 0 || secret == nullptr || *secret == 0) {
    std::fputs("morvane-publish: no credentials: --credentials FILE, or AWS_ACCESS_KEY_ID and "
               "AWS_SECRET_ACCESS_KEY\n", stderr);
    return false;
  }
  credentials->accessKeyId = id;
  credentials->secretAccessKey = secret;
  return true;
}

// Every verb follows one pattern: split the arguments, return Usage for a command line that does
// not fit, then call the publish function and turn its problems into an exit code with Report. A
// new verb needs its own block before the last line and its own entry in kUsage.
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
    // MakeKeyPair fills publicHex before it writes the .pub file, so a filled string does not
    // prove success. The result does.
    if (result == 0) {
      std::printf("secret key: %s (keep it off the servers)\npublic key: %s.pub\n%s\n", keyPath.c_str(),
                  keyPath.c_str(), publicHex.c_str());
    }
    return result;
  }
  if (verb == "publish") {
    publish::PublishRequest request;
    uint64_t format = 0, level = 0;
    // The tests run left to right and stop at the first failure. The count of "version" has to
    // come before options["version"], because operator[] would insert an empty entry for a missing
    // one.
    if (!SplitArguments(argc, argv, {"key", "version", "run", "format", "level"}, &positional, &options) ||
        positional.size() != 2 || options.count("key") == 0 || options.count("version") == 0 ||
        !ParseVersion(options["version"], &request.version) || !ParseCount(options, "format", 2, 2, &format) ||
        !ParseCount(options, "level", 22, publish::kDefaultChunkLevel, &level))
      return Usage();
    request.gameFolder = positional[0];
    request.outFolder = positional[1];
    request.keyPath = options["key"];
    // A missing --run gives an empty string here, which ComposeRelease takes as a request to find
    // the one .exe at the top of the game folder.
    request.run = options["run"];
    // ParseCount has held the format to 2 and the level to 22, so neither cast can lose anything.
    request.format = static_cast<int>(format);
    request.level = static_cast<int>(level);
    publish::PublishCounts counts;
    const int result = Report(publish::PublishRelease(request, &counts));
    if (result == 0) std::fputs(Summary(request, counts).c_str(), stdout);
    return result;
  }
  if (verb == "prune") {
    // Zero keeps every release. It can only come from leaving --keep out, because ParseCount
    // refuses a typed 0.
    uint64_t keep = 0;
    if (!SplitArguments(argc, argv, {"keep"}, &positional, &options) || positional.size() != 1 ||
        !ParseCount(options, "keep", core::kMaxManifestNumber, 0, &keep))
      return Usage();
    publish::PruneCounts counts;
    const int result = Report(publish::PruneReleases(positional[0], keep, &counts));
    // This and the lines below are printed after a failure too. PruneReleases fills the counts as
    // it goes, so they show which chunks had gone when it stopped.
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
    // The count is asked first because options["key"] alone would give an empty path, not the
    // default name.
    const std::string keyPath = options.count("key") ? options["key"] : "release.key";
    const int result = Report(publish::SignFile(positional[0], keyPath));
    if (result == 0) std::printf("%s%s: signed\n", positional[0].c_str(), ".sig");
    return result;
  }
  if (verb == "verify") {
    // There is no default public key: verifying needs to be told which key to believe, so a
    // missing option is a usage error.
    if (!SplitArguments(argc, argv, {"public-key"}, &positional, &options) || positional.size() != 1 ||
        options.count("public-key") == 0)
      return Usage();
    const int result = Report(publish::VerifyRelease(positional[0], options["public-key"]));
    if (result == 0) std::printf("%s: signed and whole\n", positional[0].c_str());
    return result;
  }
  if (verb == "list") {
    // "json" is passed as a flag, so it takes no value and "list --json OUT_FOLDER" works as well
    // as the other order.
    if (!SplitArguments(argc, argv, {}, &positional, &options, {"json"}) || positional.size() != 1) return Usage();
    std::vector<publish::ListedRelease> releases;
    std::vector<std::string> unread;
    const int result = Report(publish::ListReleases(positional[0], &releases, &unread));
    // Leaves before anything is printed, so a program reading stdout gets either a full listing or
    // nothing.
    if (result != 0) return result;
    if (options.count("json")) {
      PrintListingJson(releases, unread);
    } else {
      PrintListing(releases);
      PrintUnread(unread);
    }
    return 0;
  }
  if (verb == "cost") {
    publish::PublishRequest request;
    uint64_t level = 0;
    // A typed version 0 is refused here, while a missing --version leaves the request's own
    // default for CostRelease to deal with. No key is asked for, since nothing is signed.
    if (!SplitArguments(argc, argv, {"version", "run", "level"}, &positional, &options) || positional.size() != 2 ||
        (options.count("version") && !ParseVersion(options["version"], &request.version)) ||
        (options.count("version") && request.version == 0) ||
        !ParseCount(options, "level", 22, publish::kDefaultChunkLevel, &level))
      return Usage();
    request.gameFolder = positional[0];
    request.outFolder = positional[1];
    request.run = options["run"];
    request.level = static_cast<int>(level);
    publish::ReleaseCosts costs;
    std::vector<std::string> unread;
    const int result = Report(publish::CostRelease(request, &costs, &unread));
    if (result == 0) {
      PrintCosts(costs);
      PrintUnread(unread);
    }
    return result;
  }
  if (verb == "promote") {
    uint64_t fromVersion = 0, version = 0;
    // The version has no count test of its own: a missing --version makes options["version"] an
    // empty string, and ParseVersion refuses that, so the option is still required.
    if (!SplitArguments(argc, argv, {"version", "key"}, &positional, &options) || positional.size() != 2 ||
        options.count("key") == 0 || !ParseVersion(positional[1], &fromVersion) ||
        !ParseVersion(options["version"], &version))
      return Usage();
    const int result = Report(publish::PromoteRelease(positional[0], fromVersion, version, options["key"]));
    if (result == 0)
      std::printf("version %llu: the files of version %llu, signed\n", static_cast<unsigned long long>(version),
                  static_cast<unsigned long long>(fromVersion));
    return result;
  }
  if (verb == "push") {
    publish::StoreAddress address;
    std::string prefix;
    // An address that ParseStoreAddress does not accept counts as a wrong command line and ends in
    // Usage, before any credentials are read.
    if (!SplitArguments(argc, argv, {"endpoint", "region", "credentials"}, &positional, &options) ||
        positional.size() != 2 || options.count("endpoint") == 0 ||
        !publish::ParseStoreAddress(positional[1], &address.bucket, &prefix))
      return Usage();
    address.endpoint = options["endpoint"];
    while (!address.endpoint.empty() && address.endpoint.back() == '/') address.endpoint.pop_back();
    // Assigned only when given, so that a missing option does not replace StoreAddress's us-east-1
    // with an empty region.
    if (options.count("region")) address.region = options["region"];
    publish::StoreCredentials credentials;
    // The command line was well formed, so this is exit code 1 and not Usage. ReadCredentials has
    // already printed the reason.
    if (!ReadCredentials(options, &credentials)) return 1;
    publish::ObjectStore store(address, credentials);
    publish::PushCounts counts;
    const int result = Report(publish::PushRelease(positional[0], &store, prefix, &counts));
    if (result == 0)
      std::printf("%s: %zu objects uploaded, %zu already there, %zu stale packings deleted\n", positional[1].c_str(),
                  counts.uploaded, counts.skipped, counts.deleted);
    return result;
  }
  // Reached by a verb that matches none of the blocks above.
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
#ifdef MORVANE_PUSH_TEST_SWITCH
  // Has to run before Run, so that the upload observer is in place when a push makes its first
  // upload.
  KillInPushIfAskedForTest();
#endif
  // Turns exceptions, such as those of filesystem calls made without an error code or of a failed
  // allocation, into a message and exit code 1. Uncaught, they would end the process through
  // std::terminate.
  try {
    return Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "morvane-publish: %s\n", error.what());
    return 1;
  }
}
