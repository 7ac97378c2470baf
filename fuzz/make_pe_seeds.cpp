// Writes the PE fuzzer's seed corpus into a folder: small images of both
// machines, DLLs and executables, with and without sections and checksum.
#include <cstdio>
#include <filesystem>
#include <string>

#include "pe_builder.h"
#include "scratch_dir.h"

int main(int argc, char** argv) {
  using namespace testing_support;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  int written = 0;
  for (int form = 0; form < 16; ++form) {
    PeBuildOptions options;
    const bool amd64 = form & 1;
    options.machine = amd64 ? 0x8664 : 0x14C;
    options.pe32Plus = amd64;
    options.dll = !(form & 2);
    options.sections = static_cast<uint16_t>(form & 4 ? 0 : 1 + form / 8);
    options.setChecksum = !(form & 8) || form == 15;
    const std::string name = "pe-seed-" + std::to_string(written++);
    if (!WriteBytes((folder / name).string(), BuildPeImage(options))) {
      std::fprintf(stderr, "cannot write %s\n", name.c_str());
      return 1;
    }
  }
  return 0;
}
