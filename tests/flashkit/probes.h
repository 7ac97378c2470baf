// The probe player modules (probe_player.cpp in variants) and what the tests
// observe of the kit from outside: the temporary copies it makes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace flashkit_test {

// The variants' file names, next to the test program in "flashkit".
constexpr const char* kProbe = "probe_player.dll";                    // 11.2.202.1, transparent
constexpr const char* kProbeOpaque = "probe_player_opaque.dll";       // 10.3.183.90, not transparent
constexpr const char* kProbeBadMagic = "probe_player_bad_magic.dll";
constexpr const char* kProbeNoUnregister = "probe_player_no_unregister.dll";
constexpr const char* kNotPlayer = "probe_not_player.dll";            // a plain DLL
constexpr const char* kProbeImportsPlant = "probe_player_imports_plant.dll";  // imports kPlant
// A DLL that leaves the marker "<its path>.loaded" when loaded (plant.cpp).
constexpr const char* kPlant = "morvane_plant.dll";
constexpr COLORREF kProbeColour = RGB(0x20, 0x60, 0xA0);

std::string ProbePath(const char* name);
// The plant as built, in a folder of its own.
std::string PlantPath();
std::vector<uint8_t> ProbeBytes(const char* name);
// The probe's bytes with the PE checksum field cleared.
std::vector<uint8_t> UnsummedProbeBytes();

// The kit's temporary copies now in the user's temporary folder (file names).
std::vector<std::string> TempCopies();

// The file of the module that registered a (global) window class.
std::string ClassModulePath(ATOM atom);
bool ClassRegistered(ATOM atom);

}  // namespace flashkit_test
