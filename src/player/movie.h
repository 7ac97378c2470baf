// One running movie: a Duktape heap with the player's script interface (see
// docs/movie-api.md) bound to a host. All text here is UTF-8; the control
// converts at the host's boundary. Script errors never leave this class: they
// go to the host's trace as "Error: ...". So does a call into the script that
// runs longer than the time limit (an endless loop): it is stopped with a
// RangeError "execution timeout", and the player goes on.
#pragma once

#include <windows.h>

#include <gdiplus.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "player/script_clock.h"

struct duk_hthread;

namespace player {

// What a movie asks of the control that plays it.
class MovieHost {
 public:
  virtual void OnFsCommand(const std::string& command, const std::string& args) = 0;
  virtual void OnTrace(const std::string& text) = 0;
  // A system timer; 0 when none could be made.
  virtual UINT_PTR StartTimer(UINT milliseconds) = 0;
  virtual void StopTimer(UINT_PTR id) = 0;
  virtual void RequestFrame() = 0;
  // The result comes back through Movie::ImageLoaded with the same id.
  virtual void RequestImage(uint64_t requestId, const std::string& url) = 0;

 protected:
  ~MovieHost() = default;
};

struct HitArea {
  std::string id;
  Gdiplus::RectF rect;
};

// The longest a call from the host into a movie's script may run by default.
constexpr uint32_t kDefaultScriptTimeLimitMs = 5000;

// Images decoded for movies and not yet released, in this module: for
// diagnostics and the tests.
long LiveImageCount();

class Movie {
 public:
  Movie(MovieHost& host, const std::string& url, int width, int height, uint32_t scriptTimeLimitMs);
  // Stops the movie's timers; its images go with it.
  ~Movie();
  Movie(const Movie&) = delete;
  Movie& operator=(const Movie&) = delete;

  // Runs the movie's program once; false (and traced) on an error.
  bool Run(const std::string& source);
  void SetStageSize(int width, int height);
  // For the calls into the script that begin afterwards.
  void SetScriptTimeLimit(uint32_t milliseconds) { clock_.SetLimit(milliseconds); }

  // Calls render(g) onto `graphics`; the frame's hit areas land in `hits`.
  void Render(Gdiplus::Graphics& graphics, std::vector<HitArea>& hits);
  // False when the timer is not this movie's.
  bool OnTimer(UINT_PTR id);
  // "onMouseDown" and the like with client coordinates.
  void OnMouse(const char* handler, int x, int y);
  void OnClick(const std::string& id);
  // The host's call of a global function with string arguments; false when
  // there is no such function or it threw (traced).
  bool Invoke(const std::string& name, const std::vector<std::string>& args, std::string& result);
  // image null: the load failed.
  void ImageLoaded(uint64_t requestId, std::unique_ptr<Gdiplus::Bitmap> image);

  // For the native functions of the script interface.
  MovieHost& host() { return host_; }
  const std::string& url() const { return url_; }
  Gdiplus::Graphics* canvas() { return canvas_; }
  std::vector<HitArea>* hits() { return hits_; }
  // Null when the image was released.
  Gdiplus::Bitmap* image(uint32_t id);
  // The script no longer holds the image (its object's finalizer).
  void ReleaseImage(uint32_t id);
  // Whether the call from the host has run past its time limit.
  bool ScriptTimeExpired() const;
  // Host work asked for by the script: its time does not count against the
  // script's limit, and the host may call into the script meanwhile.
  class HostTime {
   public:
    explicit HostTime(Movie& movie);
    ~HostTime();
    HostTime(const HostTime&) = delete;
    HostTime& operator=(const HostTime&) = delete;

   private:
    ScriptClock& clock_;
    ScriptClock::Paused paused_;
  };
  // The callback is at the top of the value stack; these take it. 0: no timer.
  UINT_PTR AddTimer(UINT milliseconds, bool repeat);
  void RemoveTimer(UINT_PTR id);
  uint64_t AddImageRequest();

 private:
  // Calls the function under `count` arguments on the value stack; pops all,
  // leaves the result on the stack when it returns true.
  bool CallProtected(int count, const char* where);
  // A call from the host into the script, under the time limit.
  class ScriptCall;
  void TraceError(const char* where);
  // Pushes a global function; false (nothing pushed) when there is none.
  bool PushGlobalFunction(const char* name);

  MovieHost& host_;
  std::string url_;
  duk_hthread* ctx_ = nullptr;
  std::vector<UINT_PTR> timers_;
  class CountedImage;
  // By id: an id is never used twice, so a stale one finds nothing.
  std::map<uint32_t, std::unique_ptr<CountedImage>> images_;
  uint32_t nextImageId_ = 1;
  ScriptClock clock_;
  uint64_t nextImageRequest_ = 1;
  Gdiplus::Graphics* canvas_ = nullptr;  // during render only
  std::vector<HitArea>* hits_ = nullptr;
};

// The first font family of a list of common ones that the system has; GDI+
// finds families only by their real names (Wine has no "Arial" alias).
const wchar_t* TextFontFamily();

}  // namespace player
