/*
 * Runs a movie's script in its own Duktape heap and carries calls both ways between script and
 * host. Host events push a script function and its arguments on the Duktape stack and go through
 * CallProtected, which keeps script errors inside and reports them as trace text. Native functions
 * find their Movie through the heap's user data; callbacks wait in the global stash under a timer
 * or request id until the host reports back. Drawing works only during Render, while a canvas is
 * set. ScriptCall runs the time limit's clock and HostTime pauses it around host notifications.
 * Methods have to keep the Duktape stack balanced, as the stack notes show.
 */
#include "player/movie.h"

#include <duktape.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "player/script_text.h"

// Native functions follow one rule: every argument is read into plain values
// before any C++ object with a destructor exists. Duktape reports script
// errors with longjmp, which would skip such destructors.

namespace player {
namespace {

// Works in native functions and finalizers alike, because the constructor gives the heap `this` as
// its user data.
Movie* MovieOf(duk_context* ctx) {
  duk_memory_functions functions;
  duk_get_memory_functions(ctx, &functions);
  return static_cast<Movie*>(functions.udata);
}

// The id of an image object's decoded image.
const char* const kImageIdKey = DUK_HIDDEN_SYMBOL("image");

// Counts over all movies in the module; atomic, so it can be read without a lock.
std::atomic<long> g_liveImages{0};

// Milliseconds since the system started. Setting the system clock does not move it, and at 64 bits
// it does not wrap after 49.7 days as the 32-bit count does.
uint64_t Now() { return ::GetTickCount64(); }

// The interpreter asks every so many instructions; the heap's user data is its movie.
duk_bool_t StopScript(void* movie) { return static_cast<Movie*>(movie)->ScriptTimeExpired(); }

std::wstring Wide(const char* utf8) {
  int count = ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  // The count includes the terminator: "Hi" gives 3, so 3 characters are filled and the last is
  // cut off. 1 is an empty text and 0 a failed conversion; both give an empty result.
  if (count <= 1) return {};
  std::wstring out(static_cast<size_t>(count), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &out[0], count);
  out.resize(static_cast<size_t>(count - 1));
  return out;
}

// A colour argument: a number 0xAARRGGBB or a text "#RRGGBB"; `fallback` otherwise.
uint32_t ColorArg(duk_context* ctx, duk_idx_t index, uint32_t fallback) {
  uint32_t color = fallback;
  if (duk_is_number(ctx, index)) {
    // The colour is set back after a failed parse, so the result does not depend on what the
    // parser left in it.
    if (!ColorFromNumber(duk_get_number(ctx, index), color)) color = fallback;
  } else if (duk_is_string(ctx, index)) {
    if (!ParseColorText(duk_get_string(ctx, index), color)) color = fallback;
  }
  return color;
}

// The image id of the image object at `index` (pushed), 0 for none.
uint32_t ImageIdOf(duk_context* ctx, duk_idx_t index) {
  duk_get_prop_string(ctx, index, kImageIdKey);
  // The property stays on the stack, which leaves arguments addressed by index from the bottom
  // where they are. NaN fails both comparisons below and gives 0 as well.
  const double id = duk_get_number_default(ctx, -1, 0);
  return id >= 1 && id <= UINT32_MAX ? static_cast<uint32_t>(id) : 0;
}

// Does not convert: the text "5" or an object gives the fallback, and no script code such as
// valueOf runs. NaN and infinities give the fallback too, so drawing gets finite numbers.
float NumberArg(duk_context* ctx, duk_idx_t index, float fallback = 0) {
  double value = duk_get_number_default(ctx, index, fallback);
  return std::isfinite(value) ? static_cast<float>(value) : fallback;
}

// ---- Host functions ----

duk_ret_t JsFsCommand(duk_context* ctx) {
  const char* command = duk_safe_to_string(ctx, 0);
  // A missing second argument becomes an empty text instead of "undefined"; null still arrives as
  // "null".
  const char* args = duk_is_undefined(ctx, 1) ? "" : duk_safe_to_string(ctx, 1);
  Movie* movie = MovieOf(ctx);
  // Created after the arguments are converted: their toString is script time, while the host's
  // handling is not charged to the script.
  const Movie::HostTime hostTime(*movie);
  movie->host().OnFsCommand(command, args);
  return 0;
}

duk_ret_t JsTrace(duk_context* ctx) {
  const char* text = duk_safe_to_string(ctx, 0);
  Movie* movie = MovieOf(ctx);
  const Movie::HostTime hostTime(*movie);
  movie->host().OnTrace(text);
  return 0;
}

// Returns the timer's id to the script, 0 if the host could not start one, and undefined if the
// first argument is no function.
duk_ret_t StartTimer(duk_context* ctx, bool repeat) {
  if (!duk_is_function(ctx, 0)) return 0;
  double ms = duk_get_number_default(ctx, 1, 0);
  if (!std::isfinite(ms) || ms < 0) ms = 0;
  // One day at most, 86,400,000 ms, which fits the UINT of the cast below.
  ms = std::min(ms, 24.0 * 3600 * 1000);
  // AddTimer takes the function from the top of the stack.
  duk_dup(ctx, 0);
  UINT_PTR id = MovieOf(ctx)->AddTimer(static_cast<UINT>(ms), repeat);
  duk_push_number(ctx, static_cast<double>(id));
  return 1;
}
duk_ret_t JsSetTimeout(duk_context* ctx) { return StartTimer(ctx, false); }
duk_ret_t JsSetInterval(duk_context* ctx) { return StartTimer(ctx, true); }

duk_ret_t JsClearTimer(duk_context* ctx) {
  double id = duk_get_number_default(ctx, 0, 0);
  // Keeps the casts to UINT_PTR and to Duktape's 32-bit array index in range. Ids that are not
  // this movie's timers are ignored by RemoveTimer.
  if (std::isfinite(id) && id > 0 && id < 4294967296.0)
    MovieOf(ctx)->RemoveTimer(static_cast<UINT_PTR>(id));
  return 0;
}

duk_ret_t JsResolve(duk_context* ctx) {
  const char* reference = duk_safe_to_string(ctx, 0);
  std::string resolved = ResolveUrl(MovieOf(ctx)->url(), reference);
  duk_push_lstring(ctx, resolved.data(), resolved.size());
  return 1;
}

duk_ret_t JsInvalidate(duk_context* ctx) {
  // Only asks for a frame; the drawing happens when the host calls Render.
  MovieOf(ctx)->host().RequestFrame();
  return 0;
}

duk_ret_t JsLoadImage(duk_context* ctx) {
  if (!duk_is_function(ctx, 1)) return 0;
  const char* reference = duk_safe_to_string(ctx, 0);
  // AddImageRequest takes this copy and stores it under the new id. That is done before the host
  // is asked, so the callback is in place whenever the answer comes.
  duk_dup(ctx, 1);
  Movie* movie = MovieOf(ctx);
  uint64_t id = movie->AddImageRequest();
  movie->host().RequestImage(id, ResolveUrl(movie->url(), reference));
  return 0;
}

// ---- Drawing ----

void FillShape(Movie* movie, const Gdiplus::GraphicsPath& path, uint32_t color) {
  Gdiplus::SolidBrush brush{Gdiplus::Color(color)};
  movie->canvas()->FillPath(&brush, &path);
}

duk_ret_t JsFillRect(duk_context* ctx) {
  Movie* movie = MovieOf(ctx);
  // There is no canvas outside Render. A script that keeps the graphics object and draws from a
  // timer gets no error and no drawing.
  if (!movie->canvas()) return 0;
  float x = NumberArg(ctx, 0), y = NumberArg(ctx, 1), w = NumberArg(ctx, 2), h = NumberArg(ctx, 3);
  uint32_t color = ColorArg(ctx, 4, 0xFF000000u);
  Gdiplus::SolidBrush brush{Gdiplus::Color(color)};
  movie->canvas()->FillRectangle(&brush, x, y, w, h);
  return 0;
}

duk_ret_t JsFillRoundRect(duk_context* ctx) {
  Movie* movie = MovieOf(ctx);
  if (!movie->canvas()) return 0;
  float x = NumberArg(ctx, 0), y = NumberArg(ctx, 1), w = NumberArg(ctx, 2), h = NumberArg(ctx, 3);
  // The radius is held to half the shorter side, so the corners cannot overlap: 100 by 20 with
  // radius 15 gives min(15, 50, 10) = 10, and both ends become half circles.
  float r = std::min({NumberArg(ctx, 4), w / 2, h / 2});
  uint32_t color = ColorArg(ctx, 5, 0xFF000000u);
  if (w <= 0 || h <= 0) return 0;
  if (r <= 0) {
    Gdiplus::SolidBrush brush{Gdiplus::Color(color)};
    movie->canvas()->FillRectangle(&brush, x, y, w, h);
    return 0;
  }
  float d = 2 * r;
  Gdiplus::GraphicsPath path;
  // The corners go clockwise from the top left, each a quarter of a circle of diameter d; GDI+
  // joins one arc to the next with a straight line. At width 100 and d 20 the right-hand arcs
  // start at x + 80.
  path.AddArc(x, y, d, d, 180, 90);
  path.AddArc(x + w - d, y, d, d, 270, 90);
  path.AddArc(x + w - d, y + h - d, d, d, 0, 90);
  path.AddArc(x, y + h - d, d, d, 90, 90);
  path.CloseFigure();
  FillShape(movie, path, color);
  return 0;
}

duk_ret_t JsFillEllipse(duk_context* ctx) {
  Movie* movie = MovieOf(ctx);
  if (!movie->canvas()) return 0;
  float x = NumberArg(ctx, 0), y = NumberArg(ctx, 1), w = NumberArg(ctx, 2), h = NumberArg(ctx, 3);
  uint32_t color = ColorArg(ctx, 4, 0xFF000000u);
  Gdiplus::SolidBrush brush{Gdiplus::Color(color)};
  movie->canvas()->FillEllipse(&brush, x, y, w, h);
  return 0;
}

duk_ret_t JsDrawRect(duk_context* ctx) {
  Movie* movie = MovieOf(ctx);
  if (!movie->canvas()) return 0;
  float x = NumberArg(ctx, 0), y = NumberArg(ctx, 1), w = NumberArg(ctx, 2), h = NumberArg(ctx, 3);
  uint32_t color = ColorArg(ctx, 4, 0xFF000000u);
  float width = NumberArg(ctx, 5, 1);
  // A width of zero or less is drawn as 1.
  Gdiplus::Pen pen{Gdiplus::Color(color), width > 0 ? width : 1};
  movie->canvas()->DrawRectangle(&pen, x, y, w, h);
  return 0;
}

duk_ret_t JsDrawImage(duk_context* ctx) {
  Movie* movie = MovieOf(ctx);
  if (!movie->canvas() || !duk_is_object(ctx, 0)) return 0;
  // The pointer is good only until the image is released. No script code runs between here and the
  // drawing, because NumberArg does not convert, so the object cannot be finalized in between.
  Gdiplus::Bitmap* image = movie->image(ImageIdOf(ctx, 0));
  if (!image) return 0;
  float x = NumberArg(ctx, 1), y = NumberArg(ctx, 2);
  // Without a size the image is drawn at its own pixel size; giving it explicitly keeps the
  // resolution stored in the image from scaling it.
  float w = NumberArg(ctx, 3, static_cast<float>(image->GetWidth()));
  float h = NumberArg(ctx, 4, static_cast<float>(image->GetHeight()));
  movie->canvas()->DrawImage(image, x, y, w, h);
  return 0;
}

// Plain values only. JsDrawText fills it while script getters may still throw, and there is no
// destructor to be skipped.
struct TextStyle {
  float size = 12;
  uint32_t color = 0xFF000000u;
  bool bold = false;
  Gdiplus::StringAlignment align = Gdiplus::StringAlignmentNear;
  float width = 0;
};

void DrawTextRun(Movie* movie, const char* utf8, float x, float y, const TextStyle& style) {
  std::wstring text = Wide(utf8);
  Gdiplus::FontFamily family(TextFontFamily());
  // UnitPixel makes the size pixels instead of points, so text keeps its proportion to the shapes.
  Gdiplus::Font font(&family, style.size > 0 ? style.size : 12,
                     style.bold ? Gdiplus::FontStyleBold : Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
  Gdiplus::SolidBrush brush{Gdiplus::Color(style.color)};
  Gdiplus::StringFormat format;
  format.SetAlignment(style.align);
  // With a width the text wraps inside a box, whose height is large enough not to cut lines off.
  // Without one it is aligned on the point itself: "center" puts its middle at x.
  if (style.width > 0) {
    Gdiplus::RectF box(x, y, style.width, 100000.0f);
    movie->canvas()->DrawString(text.c_str(), -1, &font, box, &format, &brush);
  } else {
    movie->canvas()->DrawString(text.c_str(), -1, &font, Gdiplus::PointF(x, y), &format, &brush);
  }
}

duk_ret_t JsDrawText(duk_context* ctx) {
  Movie* movie = MovieOf(ctx);
  if (!movie->canvas()) return 0;
  const char* text = duk_safe_to_string(ctx, 0);
  float x = NumberArg(ctx, 1), y = NumberArg(ctx, 2);
  TextStyle style;
  if (duk_is_object(ctx, 3)) {
    // Each property is pushed and read at -1. They pile up until the function returns, when
    // Duktape drops them; the options object stays at index 3 meanwhile.
    duk_get_prop_string(ctx, 3, "size");
    style.size = NumberArg(ctx, -1, 12);
    duk_get_prop_string(ctx, 3, "color");
    style.color = ColorArg(ctx, -1, style.color);
    duk_get_prop_string(ctx, 3, "bold");
    style.bold = duk_to_boolean(ctx, -1) != 0;
    duk_get_prop_string(ctx, 3, "width");
    style.width = NumberArg(ctx, -1, 0);
    duk_get_prop_string(ctx, 3, "align");
    const char* align = duk_get_string_default(ctx, -1, "left");
    // Any other text keeps the left alignment.
    if (std::string_view(align) == "center") style.align = Gdiplus::StringAlignmentCenter;
    if (std::string_view(align) == "right") style.align = Gdiplus::StringAlignmentFar;
  }
  DrawTextRun(movie, text, x, y, style);
  return 0;
}

duk_ret_t JsProgressBar(duk_context* ctx) {
  Movie* movie = MovieOf(ctx);
  if (!movie->canvas()) return 0;
  float x = NumberArg(ctx, 0), y = NumberArg(ctx, 1), w = NumberArg(ctx, 2), h = NumberArg(ctx, 3);
  // 0.25 of a width of 200 fills 50. Values outside 0 to 1 are clamped, so the bar stays within
  // its background.
  float fraction = std::clamp(NumberArg(ctx, 4), 0.0f, 1.0f);
  uint32_t color = ColorArg(ctx, 5, 0xFF3C9D3Cu);
  // Fully transparent by default, so without a background colour only the bar shows.
  uint32_t background = ColorArg(ctx, 6, 0x00000000u);
  Gdiplus::SolidBrush back{Gdiplus::Color(background)};
  movie->canvas()->FillRectangle(&back, x, y, w, h);
  Gdiplus::SolidBrush bar{Gdiplus::Color(color)};
  movie->canvas()->FillRectangle(&bar, x, y, w * fraction, h);
  return 0;
}

duk_ret_t JsHitArea(duk_context* ctx) {
  Movie* movie = MovieOf(ctx);
  // Like the canvas, the list is set only during Render: the areas are declared anew with each
  // frame.
  if (!movie->hits()) return 0;
  const char* id = duk_safe_to_string(ctx, 0);
  float x = NumberArg(ctx, 1), y = NumberArg(ctx, 2), w = NumberArg(ctx, 3), h = NumberArg(ctx, 4);
  movie->hits()->push_back(HitArea{id, Gdiplus::RectF(x, y, w, h)});
  return 0;
}

// The finalizer of an image object: the decoded image goes when the script
// no longer holds the object (and with the heap at the latest).
duk_ret_t JsReleaseImage(duk_context* ctx) {
  if (duk_is_object(ctx, 0)) MovieOf(ctx)->ReleaseImage(ImageIdOf(ctx, 0));
  return 0;
}

// The number in each row is the argument count Duktape sets up: missing arguments arrive as
// undefined, extra ones are dropped. The fixed indexes above rely on it: drawImage(image, 5, 5)
// still has indexes 3 and 4, which then give the image's own size. A null row ends each list.
const duk_function_list_entry kGlobals[] = {
    {"fscommand", JsFsCommand, 2},        {"trace", JsTrace, 1},
    {"setTimeout", JsSetTimeout, 2},      {"setInterval", JsSetInterval, 2},
    {"clearTimeout", JsClearTimer, 1},    {"clearInterval", JsClearTimer, 1},
    {"loadImage", JsLoadImage, 2},        {nullptr, nullptr, 0}};

const duk_function_list_entry kStage[] = {
    {"resolve", JsResolve, 1}, {"invalidate", JsInvalidate, 0}, {nullptr, nullptr, 0}};

const duk_function_list_entry kGraphics[] = {
    {"fillRect", JsFillRect, 5},       {"fillRoundRect", JsFillRoundRect, 6},
    {"fillEllipse", JsFillEllipse, 5}, {"drawRect", JsDrawRect, 6},
    {"drawImage", JsDrawImage, 5},     {"drawText", JsDrawText, 4},
    {"progressBar", JsProgressBar, 7}, {"hitArea", JsHitArea, 5},
    {nullptr, nullptr, 0}};

// Global stash entries: callbacks by timer id and by image request.
const char* const kTimers = "timers";
// The stash is out of the script's reach and keeps the callbacks from being collected while they
// wait.
const char* const kImageRequests = "imageRequests";
const char* const kGraphicsObject = "graphics";

}  // namespace

long LiveImageCount() { return g_liveImages.load(); }

// A decoded image, counted while it lives.
class Movie::CountedImage {
 public:
  explicit CountedImage(std::unique_ptr<Gdiplus::Bitmap> bitmap) : bitmap_(std::move(bitmap)) { ++g_liveImages; }
  ~CountedImage() { --g_liveImages; }
  // A copy would lower the count twice after raising it once.
  CountedImage(const CountedImage&) = delete;
  CountedImage& operator=(const CountedImage&) = delete;

  Gdiplus::Bitmap* get() const { return bitmap_.get(); }

 private:
  std::unique_ptr<Gdiplus::Bitmap> bitmap_;
};

// Every entry from the host that may run script code holds one: a script's
// setter, finalizer or toString runs under the limit as its functions do.
class Movie::ScriptCall {
 public:
  explicit ScriptCall(Movie& movie) : clock_(movie.clock_), started_(clock_.Begin(Now())) {}
  ~ScriptCall() { clock_.End(started_); }
  ScriptCall(const ScriptCall&) = delete;
  ScriptCall& operator=(const ScriptCall&) = delete;

 private:
  // Declared before started_, whose initializer already calls Begin through it.
  ScriptClock& clock_;
  bool started_;
};

// Remembers what Pause answered and hands it to Resume, so the pair stays matched even when the
// clock was not running.
Movie::HostTime::HostTime(Movie& movie) : clock_(movie.clock_), paused_(clock_.Pause(Now())) {}
Movie::HostTime::~HostTime() { clock_.Resume(paused_, Now()); }

Movie::Movie(MovieHost& host, const std::string& url, int width, int height, uint32_t scriptTimeLimitMs)
    : host_(host), url_(url), clock_(scriptTimeLimitMs) {
  // One hook serves all movies: it is given the heap's user data and asks that movie's clock.
  morvane_duk_timeout_hook = StopScript;
  ctx_ = duk_create_heap(nullptr, nullptr, nullptr, this, nullptr);
  // Without a heap the object still exists, but its entry points test ctx_ and do nothing or
  // report failure.
  if (!ctx_) return;
  duk_push_global_object(ctx_);
  duk_put_function_list(ctx_, -1, kGlobals);
  duk_push_object(ctx_);
  duk_put_function_list(ctx_, -1, kStage);
  duk_push_lstring(ctx_, url.data(), url.size());
  duk_put_prop_string(ctx_, -2, "url");
  // [global stage], stored as the global `stage`. SetStageSize below looks it up by that name, so
  // it has to come after this.
  duk_put_prop_string(ctx_, -2, "stage");
  duk_pop(ctx_);

  duk_push_global_stash(ctx_);
  duk_push_object(ctx_);
  duk_put_prop_string(ctx_, -2, kTimers);
  duk_push_object(ctx_);
  duk_put_prop_string(ctx_, -2, kImageRequests);
  duk_push_object(ctx_);
  duk_put_function_list(ctx_, -1, kGraphics);
  duk_put_prop_string(ctx_, -2, kGraphicsObject);
  duk_pop(ctx_);
  SetStageSize(width, height);
}

Movie::~Movie() {
  // Stopped while the ids are still known, so the host has no timer left for a movie that is gone.
  for (UINT_PTR id : timers_) host_.StopTimer(id);
  // The script's finalizers run here for the last time.
  const ScriptCall call(*this);
  // Done in the body because finalizers call ReleaseImage, which needs images_ alive; members are
  // destroyed only after the body. The ScriptCall above ends after this call.
  if (ctx_) duk_destroy_heap(ctx_);
}

bool Movie::Run(const std::string& source) {
  if (!ctx_) {
    host_.OnTrace("Error: no script heap for " + url_);
    return false;
  }
  const ScriptCall call(*this);
  std::string_view text = source;
  // A UTF-8 byte order mark is skipped, so the compiler sees the script's first real character.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // The compile call takes the file name from the stack and leaves the function or the error in
  // its place, so one pop is enough after a failure.
  duk_push_lstring(ctx_, url_.data(), url_.size());
  if (duk_pcompile_lstring_filename(ctx_, 0, text.data(), text.size()) != 0) {
    TraceError("loading the movie");
    duk_pop(ctx_);
    return false;
  }
  if (!CallProtected(0, "running the movie")) return false;
  duk_pop(ctx_);
  return true;
}

void Movie::SetStageSize(int width, int height) {
  if (!ctx_) return;
  const ScriptCall call(*this);
  duk_get_global_string(ctx_, "stage");
  // The script may have replaced `stage` with something that cannot take properties.
  if (duk_is_object(ctx_, -1)) {
    duk_push_int(ctx_, width);
    duk_put_prop_string(ctx_, -2, "width");
    duk_push_int(ctx_, height);
    duk_put_prop_string(ctx_, -2, "height");
  }
  duk_pop(ctx_);
}

void Movie::Render(Gdiplus::Graphics& graphics, std::vector<HitArea>& hits) {
  // Cleared before any return, so a movie without a render function leaves no areas from an
  // earlier frame.
  hits.clear();
  if (!ctx_) return;
  const ScriptCall call(*this);
  if (!PushGlobalFunction("render")) return;
  duk_push_global_stash(ctx_);
  duk_get_prop_string(ctx_, -1, kGraphicsObject);
  // [render graphics]: the graphics object comes from the stash and is passed as the argument, not
  // offered as a global.
  duk_remove(ctx_, -2);
  canvas_ = &graphics;
  hits_ = &hits;
  // Script errors end inside this call, so the two pointers below are cleared in either case and
  // do not outlive the caller's objects.
  bool ok = CallProtected(1, "render");
  canvas_ = nullptr;
  hits_ = nullptr;
  if (ok) duk_pop(ctx_);
}

bool Movie::OnTimer(UINT_PTR id) {
  // False tells the host that the timer is not this movie's, which includes one already removed.
  if (!ctx_ || std::find(timers_.begin(), timers_.end(), id) == timers_.end()) return false;
  const ScriptCall call(*this);
  duk_push_global_stash(ctx_);
  duk_get_prop_string(ctx_, -1, kTimers);
  duk_get_prop_index(ctx_, -1, static_cast<duk_uarridx_t>(id));  // [stash timers entry]
  if (!duk_is_object(ctx_, -1)) {
    duk_pop_3(ctx_);
    return true;
  }
  duk_get_prop_string(ctx_, -1, "repeat");
  bool repeat = duk_to_boolean(ctx_, -1) != 0;
  duk_pop(ctx_);
  duk_get_prop_string(ctx_, -1, "fn");  // [stash timers entry fn]
  // Drops entry, timers and stash in turn, leaving [fn]. The function stays on the stack, so it
  // survives the removal of its entry below or a clearInterval from within its own callback.
  duk_remove(ctx_, -2);
  duk_remove(ctx_, -2);
  duk_remove(ctx_, -2);
  // A timeout is gone before its callback runs, so the callback may set a new one.
  if (!repeat) RemoveTimer(id);
  if (CallProtected(0, repeat ? "setInterval callback" : "setTimeout callback")) duk_pop(ctx_);
  return true;
}

void Movie::OnMouse(const char* handler, int x, int y) {
  if (!ctx_) return;
  const ScriptCall call(*this);
  // A movie need not define the handler; without one the event is dropped with no trace.
  if (!PushGlobalFunction(handler)) return;
  duk_push_int(ctx_, x);
  duk_push_int(ctx_, y);
  if (CallProtected(2, handler)) duk_pop(ctx_);
}

void Movie::OnClick(const std::string& id) {
  if (!ctx_) return;
  const ScriptCall call(*this);
  if (!PushGlobalFunction("onClick")) return;
  duk_push_lstring(ctx_, id.data(), id.size());
  if (CallProtected(1, "onClick")) duk_pop(ctx_);
}

// False means that the function does not exist or that it threw; the error is then in the trace. A
// function that returns undefined succeeds with an empty result, while null gives "null".
bool Movie::Invoke(const std::string& name, const std::vector<std::string>& args, std::string& result) {
  if (!ctx_) return false;
  const ScriptCall call(*this);  // the result's conversion to text included
  if (!PushGlobalFunction(name.c_str())) return false;
  for (const std::string& arg : args) duk_push_lstring(ctx_, arg.data(), arg.size());
  if (!CallProtected(static_cast<int>(args.size()), name.c_str())) return false;
  if (duk_is_undefined(ctx_, -1)) {
    result.clear();
  } else {
    duk_size_t size = 0;
    const char* text = duk_safe_to_lstring(ctx_, -1, &size);
    // Copied before the pop, as the text belongs to the value on the stack.
    result.assign(text, size);
  }
  duk_pop(ctx_);
  return true;
}

void Movie::ImageLoaded(uint64_t requestId, std::unique_ptr<Gdiplus::Bitmap> image) {
  if (!ctx_) return;
  const ScriptCall call(*this);
  std::string key = std::to_string(requestId);
  duk_push_global_stash(ctx_);
  duk_get_prop_string(ctx_, -1, kImageRequests);
  duk_get_prop_string(ctx_, -1, key.c_str());  // [stash requests fn]
  // The request is removed before its callback runs, so a second answer with the same id finds no
  // function and is ignored.
  duk_del_prop_string(ctx_, -2, key.c_str());
  duk_remove(ctx_, -2);
  duk_remove(ctx_, -2);
  if (!duk_is_function(ctx_, -1)) {
    duk_pop(ctx_);
    return;
  }
  // The callback gets an image object, or null when loading failed.
  if (image) {
    const uint32_t id = nextImageId_++;
    duk_push_object(ctx_);
    duk_push_uint(ctx_, image->GetWidth());
    duk_put_prop_string(ctx_, -2, "width");
    duk_push_uint(ctx_, image->GetHeight());
    duk_put_prop_string(ctx_, -2, "height");
    // The script's object holds only the id; the bitmap stays in images_ until the finalizer
    // releases it.
    duk_push_uint(ctx_, id);
    duk_put_prop_string(ctx_, -2, kImageIdKey);
    duk_push_c_function(ctx_, JsReleaseImage, 2);
    duk_set_finalizer(ctx_, -2);
    // The move empties `image`, so its width and height have to be read before.
    images_.emplace(id, std::make_unique<CountedImage>(std::move(image)));
  } else {
    duk_push_null(ctx_);
  }
  if (CallProtected(1, "loadImage callback")) duk_pop(ctx_);
}

// Takes the function off the stack in either case. The host is asked first because its id is the
// key for the stored entry.
UINT_PTR Movie::AddTimer(UINT milliseconds, bool repeat) {
  // [fn]
  UINT_PTR id = host_.StartTimer(milliseconds);
  if (id == 0) {
    duk_pop(ctx_);
    return 0;
  }
  duk_push_object(ctx_);
  // [entry fn], the order in which the function can be stored into the entry.
  duk_swap_top(ctx_, -2);
  duk_put_prop_string(ctx_, -2, "fn");
  duk_push_boolean(ctx_, repeat);
  duk_put_prop_string(ctx_, -2, "repeat");  // [entry]
  duk_push_global_stash(ctx_);
  duk_get_prop_string(ctx_, -1, kTimers);
  // [entry stash timers entry]; the copy goes into the table, and the three others are popped.
  duk_dup(ctx_, -3);
  duk_put_prop_index(ctx_, -2, static_cast<duk_uarridx_t>(id));
  duk_pop_3(ctx_);
  timers_.push_back(id);
  return id;
}

void Movie::RemoveTimer(UINT_PTR id) {
  auto it = std::find(timers_.begin(), timers_.end(), id);
  // Clearing a timeout that has fired, or clearing twice, ends here, so the host is not told to
  // stop an id it may have given out again.
  if (it == timers_.end()) return;
  timers_.erase(it);
  host_.StopTimer(id);
  duk_push_global_stash(ctx_);
  duk_get_prop_string(ctx_, -1, kTimers);
  duk_del_prop_index(ctx_, -1, static_cast<duk_uarridx_t>(id));
  duk_pop_2(ctx_);
}

uint64_t Movie::AddImageRequest() {
  // [fn]
  uint64_t id = nextImageRequest_++;
  // The largest id has 20 digits, so 24 characters are enough. A plain array, as this runs inside
  // a native function, where a script error would skip a std::string's destructor.
  char key[24];
  snprintf(key, sizeof key, "%llu", static_cast<unsigned long long>(id));
  duk_push_global_stash(ctx_);
  duk_get_prop_string(ctx_, -1, kImageRequests);
  duk_dup(ctx_, -3);
  duk_put_prop_string(ctx_, -2, key);
  duk_pop_3(ctx_);
  return id;
}

// Null for an id that is unknown or already released. The map keeps ownership.
Gdiplus::Bitmap* Movie::image(uint32_t id) {
  const auto found = images_.find(id);
  return found == images_.end() ? nullptr : found->second->get();
}

void Movie::ReleaseImage(uint32_t id) { images_.erase(id); }

bool Movie::ScriptTimeExpired() const { return clock_.Expired(Now()); }

// On true the function is on the stack for the caller to call; on false the stack is as it was.
bool Movie::PushGlobalFunction(const char* name) {
  duk_get_global_string(ctx_, name);
  if (duk_is_function(ctx_, -1)) return true;
  duk_pop(ctx_);
  return false;
}

// Expects [fn args...] with `count` arguments, and the call takes them all. On true the result is
// on the stack and the caller has to pop it; on false the error has been traced and popped.
bool Movie::CallProtected(int count, const char* where) {
  if (duk_pcall(ctx_, count) == DUK_EXEC_SUCCESS) return true;
  TraceError(where);
  duk_pop(ctx_);
  return false;
}

void Movie::TraceError(const char* where) {
  // Keeps the error on the stack; the caller pops it.
  const char* text = duk_safe_to_string(ctx_, -1);
  host_.OnTrace(std::string("Error: ") + text + " (in " + where + ")");
}

const wchar_t* TextFontFamily() {
  // Chosen at the first call and kept from then on. GDI+ must be running by then, as the fonts are
  // looked up through it. The names are literals, so the pointer stays valid.
  static const wchar_t* const chosen = [] {
    static const wchar_t* const kCandidates[] = {L"Liberation Sans", L"WenQuanYi Micro Hei",
                                                 L"Tahoma", L"Microsoft YaHei", L"Segoe UI",
                                                 L"Arial", L"DejaVu Sans"};
    // The order is the preference: with only Arial and Tahoma installed, Tahoma is taken. If none
    // is found, the first name is returned all the same.
    for (const wchar_t* name : kCandidates) {
      Gdiplus::FontFamily family(name);
      if (family.IsAvailable()) return name;
    }
    return kCandidates[0];
  }();
  return chosen;
}

}  // namespace player
