// A recording stand-in for the Flash component at the launcher's call
// boundary: every call into the movie and every movie load is kept, so a test
// reads the exact text the movie would receive. The kit's other functions
// behave as on a machine where no runtime can be loaded.
#pragma once

#include <windows.h>

#include <exception>
#include <string>
#include <vector>

namespace testing_support {

// One call of a movie function: its name and its string argument, as the
// movie sees them (the request parsed and unescaped).
struct MovieCall {
  HWND control;
  std::string function;
  std::string text;
  std::string request;  // the raw <invoke> request
};

// The calls since the last Take, in order; the record is emptied.
std::vector<MovieCall> TakeMovieCalls();
// The URLs loaded since the last Take; a movie put from memory as
// "bytes from <its base URL>".
std::vector<std::string> TakeMovieLoads();

// Makes the next call into the movie throw the given exception instead of
// being recorded, as a component that fails inside a reply would.
void ThrowOnNextMovieCall(std::exception_ptr error);

}  // namespace testing_support
