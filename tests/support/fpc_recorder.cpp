/*
 * Implements the Flash kit's exported functions itself, so code linked with them fills in-memory
 * lists instead of driving a real component. A call into a movie is split into name and text and
 * appended to one list, a load to another, and each Take function hands its list over and leaves
 * it empty. One mutex guards both lists and the pending exception, so the test and the calling
 * code may run on different threads.
 */
#include "fpc_recorder.h"

#include <mutex>
#include <utility>

#include "core/movie_request.h"
#include "flashkit/fpc.h"

namespace testing_support {
namespace {

std::mutex g_lock;
std::vector<MovieCall> g_calls;
std::vector<std::string> g_loads;
std::exception_ptr g_nextCallError;

// Splits <invoke name="F" returntype="xml"><arguments><string>T</string>...
MovieCall Parse(HWND control, const std::string& request) {
  MovieCall call{control, "", "", request};
  const std::string nameStart = "<invoke name=\"";
  const std::string textStart = "<arguments><string>";
  const size_t name = request.find(nameStart);
  // With no prefix, name is npos and the sum wraps round to 13. The search is still harmless,
  // because the name == 0 test below rejects such a request.
  const size_t nameEnd = request.find('"', name + nameStart.size());
  const size_t text = request.find(textStart);
  // Searched from the end, so the whole tail has to be there. An empty argument puts textEnd
  // exactly at text + 19, which passes the test below and gives an empty text.
  const size_t textEnd = request.rfind("</string></arguments></invoke>");
  if (name == 0 && nameEnd != std::string::npos && text != std::string::npos &&
      textEnd != std::string::npos && textEnd >= text + textStart.size()) {
    call.function = XmlUnescape(request.substr(name + nameStart.size(), nameEnd - name - nameStart.size()));
    call.text = XmlUnescape(request.substr(text + textStart.size(), textEnd - text - textStart.size()));
  } else {
    // Still recorded with its raw request, so a bad call shows up in the test's list instead of
    // vanishing.
    call.function = "<malformed request>";
  }
  return call;
}

}  // namespace

std::vector<MovieCall> TakeMovieCalls() {
  std::lock_guard<std::mutex> guard(g_lock);
  return std::exchange(g_calls, {});
}

std::vector<std::string> TakeMovieLoads() {
  std::lock_guard<std::mutex> guard(g_lock);
  return std::exchange(g_loads, {});
}

void ThrowOnNextMovieCall(std::exception_ptr error) {
  std::lock_guard<std::mutex> guard(g_lock);
  // Holds one exception only: a second one set before the next call replaces the first, and a null
  // pointer cancels it.
  g_nextCallError = std::move(error);
}

}  // namespace testing_support

extern "C" DWORD WINAPI FPCCallFunctionA(HWND control, LPCSTR request, LPSTR, DWORD*) {
  std::unique_lock<std::mutex> guard(testing_support::g_lock);
  // Taken out before it is thrown, so just one call fails and the following one is recorded as
  // usual.
  if (std::exception_ptr error = std::exchange(testing_support::g_nextCallError, nullptr)) {
    guard.unlock();
    std::rethrow_exception(error);
  }
  testing_support::g_calls.push_back(testing_support::Parse(control, request));
  return 0;
}

extern "C" HRESULT WINAPI FPC_LoadMovieA(HWND, int, LPCSTR url) {
  std::lock_guard<std::mutex> guard(testing_support::g_lock);
  testing_support::g_loads.push_back(url);
  return S_OK;
}

extern "C" HRESULT WINAPI FPC_PutMovieFromMemoryA(HWND, int, LPCVOID, DWORD, LPCSTR baseUrl) {
  std::lock_guard<std::mutex> guard(testing_support::g_lock);
  testing_support::g_loads.push_back(std::string("bytes from ") + baseUrl);
  return S_OK;
}

// The rest of the kit, as on a machine where no runtime can be loaded.
extern "C" {
BOOL WINAPI GetInstalledFlashVersionEx(FlashVersion*) { return FALSE; }
BOOL WINAPI FPCIsFlashInstalled(void) { return FALSE; }
HFPC WINAPI FPC_LoadOCXCodeFromMemory(LPCVOID, DWORD) { return nullptr; }
HFPC WINAPI FPC_LoadRegisteredOCX(void) { return nullptr; }
BOOL WINAPI FPC_GetVersionEx(HFPC, FlashVersion*) { return FALSE; }
BOOL WINAPI FPCIsTransparentAvailable(void) { return FALSE; }
int WINAPI FPC_CompareVersions(const FlashVersion* first, const FlashVersion* second) {
  // Tells equal from different and nothing more: 1 does not mean that the first version is newer.
  return *first == *second ? 0 : 1;
}
BOOL WINAPI FPC_UnloadCode(HFPC) { return FALSE; }
ATOM WINAPI FPC_GetClassAtomA(HFPC) { return 0; }
void WINAPI FPC_PutStandardMenu(HWND, BOOL) {}
void WINAPI FPCSetEventListener(HWND, PFPCEventListener, LPARAM) {}
BOOL WINAPI FPC_PaintTo(HWND, HDC) { return FALSE; }
BOOL WINAPI FPC_CallWndProc(HWND, UINT, WPARAM, LPARAM, LRESULT*, BOOL*) { return FALSE; }
}
