// The control window: loads movies, runs them, draws their frames into a
// premultiplied 32-bit DIB and shows it, either on a layered top-level window
// (UpdateLayeredWindow) or, as a child, in WM_PAINT. A hidden child is
// windowless: its host window hands it its messages (FPCM_CALLWNDPROC) and
// paints its frames (FPCM_PAINTTO), and it asks the host to repaint.
//
// Reentrancy: the host's listener runs inside script callbacks and may send
// messages back (calls into the movie, a new movie, even DestroyWindow). So
// the running movie is only replaced from the outermost message, and the
// control is deleted only when the outermost message of its window returns.
#include <windows.h>

#include <gdiplus.h>
#include <shlwapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "flashkit/player_protocol.h"
#include "player/fetcher.h"
#include "player/image_signature.h"
#include "player/module.h"
#include "player/movie.h"
#include "player/script_text.h"
#include "player/win_handles.h"

namespace player {
namespace {

enum : UINT {
  kFetchDone = WM_USER + 0x540,  // a fetch result is waiting
  kFrame,                        // render the requested frame
  kRepaintHost,                  // the host erased its window: show the frame again
};

enum : UINT { kAboutCommand = 1 };

// Text between the host (system code page) and the script (UTF-8).
std::string Convert(const std::string& text, UINT from, UINT to) {
  if (text.empty()) return text;
  int wideCount = ::MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (wideCount <= 0) return {};
  std::wstring wide(static_cast<size_t>(wideCount), L'\0');
  ::MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), &wide[0], wideCount);
  int count = ::WideCharToMultiByte(to, 0, wide.data(), wideCount, nullptr, 0, nullptr, nullptr);
  if (count <= 0) return {};
  std::string out(static_cast<size_t>(count), '\0');
  ::WideCharToMultiByte(to, 0, wide.data(), wideCount, &out[0], count, nullptr, nullptr);
  return out;
}
std::string ToUtf8(const std::string& host) { return Convert(host, CP_ACP, CP_UTF8); }
std::string ToHost(const std::string& utf8) { return Convert(utf8, CP_UTF8, CP_ACP); }

struct StreamTraits {
  using Type = IStream*;
  static Type Invalid() { return nullptr; }
  static void Close(Type stream) { stream->Release(); }
};

// A PNG or JPEG decoded into a bitmap of its own: GDI+ would otherwise read
// from the stream for as long as the image lives. The bytes come from the
// network, so no other format reaches GDI+'s decoders.
std::unique_ptr<Gdiplus::Bitmap> DecodeImage(const std::string& bytes) {
  if (ImageFormatOf(bytes) == ImageFormat::kOther || bytes.size() > UINT_MAX) return nullptr;
  winlib::UniqueAny<StreamTraits> stream(
      ::SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size())));
  if (!stream) return nullptr;
  std::unique_ptr<Gdiplus::Bitmap> decoded(Gdiplus::Bitmap::FromStream(stream.get()));
  if (!decoded || decoded->GetLastStatus() != Gdiplus::Ok) return nullptr;
  UINT width = decoded->GetWidth(), height = decoded->GetHeight();
  if (width == 0 || height == 0) return nullptr;
  auto copy = std::make_unique<Gdiplus::Bitmap>(static_cast<INT>(width), static_cast<INT>(height),
                                                PixelFormat32bppPARGB);
  if (copy->GetLastStatus() != Gdiplus::Ok) return nullptr;
  Gdiplus::Graphics graphics(copy.get());
  graphics.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
  if (graphics.DrawImage(decoded.get(), 0, 0, static_cast<INT>(width), static_cast<INT>(height)) != Gdiplus::Ok)
    return nullptr;
  return copy;
}

class Control final : public MovieHost {
 public:
  explicit Control(HWND window) : window_(window), fetcher_(window, kFetchDone) {}
  // The movie stops its timers through this object, so it goes first.
  ~Control() { movie_.reset(); }
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  // MovieHost
  void OnFsCommand(const std::string& command, const std::string& args) override {
    Notify(FPCN_FSCOMMAND, ToHost(command), ToHost(args), true);
  }
  void OnTrace(const std::string& text) override { Notify(FPCN_TRACE, ToHost(text), {}, false); }
  UINT_PTR StartTimer(UINT milliseconds) override {
    UINT_PTR id = nextTimerId_++;
    return ::SetTimer(window_, id, milliseconds < USER_TIMER_MINIMUM ? USER_TIMER_MINIMUM : milliseconds,
                      nullptr)
               ? id
               : 0;
  }
  void StopTimer(UINT_PTR id) override { ::KillTimer(window_, id); }
  void RequestFrame() override {
    if (framePending_) return;
    framePending_ = true;
    ::PostMessageA(window_, kFrame, 0, 0);
  }
  void RequestImage(uint64_t requestId, const std::string& url) override {
    Fetch(Pending{false, movieGeneration_, requestId, url}, ToHost(url));
  }

 private:
  struct Pending {
    bool isMovie;
    uint64_t generation;  // of the load a movie came from
    uint64_t imageRequest;
    std::string url;      // UTF-8, as the movie sees it
  };

  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void Notify(UINT code, const std::string& text1, const std::string& text2, bool withText2);
  HRESULT LoadMovie(const char* url);
  HRESULT PutMovie(const FPCMovieBytes* movie);
  void Fetch(Pending pending, const std::string& hostUrl);
  void TakeFetchResults();
  void Deliver(const FetchResult& result);
  DWORD CallFunction(FPCFunctionCall* call);
  bool IsLayered() const;
  bool IsChild() const;
  void OnMouse(UINT message, LPARAM lParam);
  void HandleHostMessage(FPCWndProcCall* call);
  void SizeSurface();
  void RenderFrame();
  void Present();
  void Paint();
  void BlendOverBackground(HDC dc);
  const HitArea* HitAt(int x, int y) const;
  void ShowMenu(LPARAM lParam);

  HWND window_;
  PFPCEventListener listener_ = nullptr;
  LPARAM listenerContext_ = 0;
  bool standardMenu_ = true;

  std::unique_ptr<Movie> movie_;
  uint64_t loadGeneration_ = 0;   // the latest FPCM_LOADMOVIE
  uint64_t movieGeneration_ = 0;  // the load the running movie came from
  std::map<uint64_t, Pending> pending_;
  uint64_t nextTag_ = 1;
  std::vector<FetchResult> ready_;  // arrived, not yet delivered
  UINT_PTR nextTimerId_ = 1;
  uint32_t scriptTimeLimitMs_ = kDefaultScriptTimeLimitMs;

  UniqueGdiObject surface_;  // 32-bit top-down premultiplied DIB
  void* bits_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  bool framePending_ = false;
  std::vector<HitArea> hits_;
  bool pressed_ = false;
  std::string pressedHit_;

  int depth_ = 0;  // messages of this window being handled, nested
  bool destroyed_ = false;

  Fetcher fetcher_;  // last: its worker posts to the window until it is joined
};

LRESULT CALLBACK Control::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* control = reinterpret_cast<Control*>(::GetWindowLongPtrA(window, 0));
  if (message == WM_NCCREATE) {
    if (!AcquireRuntime()) return FALSE;
    control = new Control(window);
    ::SetWindowLongPtrA(window, 0, reinterpret_cast<LONG_PTR>(control));
  }
  if (!control) return ::DefWindowProcA(window, message, wParam, lParam);
  ++control->depth_;
  LRESULT result = control->Handle(message, wParam, lParam);
  if (--control->depth_ == 0) {
    if (control->destroyed_) {
      delete control;
      ReleaseRuntime();
    } else if (!control->ready_.empty()) {
      // Results that came while a movie's callback was running.
      ::PostMessageA(window, kFetchDone, 0, 0);
    }
  }
  return result;
}

LRESULT Control::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      SizeSurface();
      RequestFrame();  // a layered window starts transparent
      return 0;
    case WM_NCDESTROY:
      // A script may be running below this message; the movie goes with the
      // object, once the outermost message has returned.
      ::SetWindowLongPtrA(window_, 0, 0);
      destroyed_ = true;
      break;
    case WM_SIZE:
      SizeSurface();
      if (movie_) movie_->SetStageSize(width_, height_);
      RequestFrame();
      break;
    case WM_MOVE:
      // Keeps the layered window's content where the window now is.
      if (IsLayered() && !framePending_) Present();
      break;
    case WM_PAINT:
      Paint();
      return 0;
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT covers the whole client area
    case WM_TIMER:
      if (movie_ && movie_->OnTimer(wParam)) return 0;
      ::KillTimer(window_, wParam);  // of a movie that is gone
      return 0;
    case WM_LBUTTONDOWN:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
      OnMouse(message, lParam);
      break;  // no capture here: the host may hold it to drag the window
    case WM_CONTEXTMENU:
      if (standardMenu_) ShowMenu(lParam);
      return 0;
    case kFetchDone:
      TakeFetchResults();
      return 0;
    case kFrame:
      if (framePending_) RenderFrame();
      return 0;
    case kRepaintHost:
      if (HWND parent = ::GetParent(window_)) ::InvalidateRect(parent, nullptr, FALSE);
      return 0;
    case FPCM_LOADMOVIE:
      return LoadMovie(reinterpret_cast<const char*>(lParam));
    case FPCM_PUTMOVIE:
      return PutMovie(reinterpret_cast<const FPCMovieBytes*>(lParam));
    case FPCM_CALLFUNCTION:
      return CallFunction(reinterpret_cast<FPCFunctionCall*>(lParam));
    case FPCM_PAINTTO: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      if (framePending_) RenderFrame();
      if (!dc || !surface_) return FALSE;
      // A child's frame replaces what the host showed; a layered frame keeps
      // its alpha for whoever paints it elsewhere.
      if (IsChild()) {
        BlendOverBackground(dc);
        return TRUE;
      }
      UniqueMemoryDc source(::CreateCompatibleDC(dc));
      if (!source) return FALSE;
      DcSelection selection(source.get(), surface_.get());
      BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
      return ::AlphaBlend(dc, 0, 0, width_, height_, source.get(), 0, 0, width_, height_, blend);
    }
    case FPCM_SETLISTENER:
      listener_ = reinterpret_cast<PFPCEventListener>(wParam);
      listenerContext_ = lParam;
      return 0;
    case FPCM_PUTSTANDARDMENU:
      standardMenu_ = wParam != 0;
      return 0;
    case FPCM_CALLWNDPROC:
      if (lParam == 0) return FALSE;
      HandleHostMessage(reinterpret_cast<FPCWndProcCall*>(lParam));
      return TRUE;
    case FPCM_PUTSCRIPTTIMELIMIT:
      scriptTimeLimitMs_ = wParam ? static_cast<uint32_t>(std::min<WPARAM>(wParam, UINT32_MAX))
                                  : kDefaultScriptTimeLimitMs;
      if (movie_) movie_->SetScriptTimeLimit(scriptTimeLimitMs_);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcA(window_, message, wParam, lParam);
}

void Control::OnMouse(UINT message, LPARAM lParam) {
  const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
  switch (message) {
    case WM_LBUTTONDOWN: {
      const HitArea* hit = HitAt(x, y);
      pressed_ = hit != nullptr;
      pressedHit_ = hit ? hit->id : std::string();
      if (movie_) movie_->OnMouse("onMouseDown", x, y);
      break;
    }
    case WM_MOUSEMOVE:
      if (movie_) movie_->OnMouse("onMouseMove", x, y);
      break;
    case WM_LBUTTONUP: {
      const bool wasPressed = std::exchange(pressed_, false);
      const std::string id = std::move(pressedHit_);
      if (movie_) movie_->OnMouse("onMouseUp", x, y);
      const HitArea* hit = HitAt(x, y);
      if (wasPressed && hit && hit->id == id && movie_) movie_->OnClick(id);
      break;
    }
    default:
      break;
  }
}

// A message of the host window, whose client area the child fills from 0,0.
void Control::HandleHostMessage(FPCWndProcCall* call) {
  call->handled = FALSE;
  call->result = 0;
  if (!IsChild()) return;
  switch (call->message) {
    case WM_SIZE:
      ::MoveWindow(window_, 0, 0, LOWORD(call->lParam), HIWORD(call->lParam), TRUE);
      call->handled = TRUE;
      break;
    case WM_LBUTTONDOWN:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
      // Only a hidden child takes the host's input: a visible one gets its own.
      if (!::IsWindowVisible(window_)) {
        OnMouse(call->message, call->lParam);
        call->handled = TRUE;
      }
      break;
    case WM_ERASEBKGND:
      // The host's background goes over the frame after this: paint again then.
      if (!::IsWindowVisible(window_)) ::PostMessageA(window_, kRepaintHost, 0, 0);
      break;
    default:
      break;
  }
}

void Control::Notify(UINT code, const std::string& text1, const std::string& text2, bool withText2) {
  if (!listener_) return;
  SFPCNotification notification = {};
  notification.hdr.hwndFrom = window_;
  notification.hdr.idFrom =
      (::GetWindowLongA(window_, GWL_STYLE) & WS_CHILD) ? static_cast<UINT_PTR>(::GetDlgCtrlID(window_)) : 0;
  notification.hdr.code = code;
  notification.text1 = text1.c_str();
  notification.text2 = withText2 ? text2.c_str() : nullptr;
  listener_(window_, listenerContext_, &notification.hdr);
}

HRESULT Control::LoadMovie(const char* url) {
  if (!url) return E_POINTER;
  std::string hostUrl = url;
  std::string scheme = SchemeOf(hostUrl);
  if (scheme != "http" && scheme != "https" && scheme != "file") {
    OnTrace("Error: cannot load movie: unsupported URL: " + ToUtf8(hostUrl));
    return E_INVALIDARG;
  }
  Fetch(Pending{true, ++loadGeneration_, 0, ToUtf8(hostUrl)}, hostUrl);
  return S_OK;
}

// Bytes the host holds take the way of a fetched movie, so that they too
// replace the running movie only from the outermost message.
HRESULT Control::PutMovie(const FPCMovieBytes* movie) {
  if (!movie || !movie->baseUrl || (!movie->data && movie->size != 0)) return E_POINTER;
  if (movie->size > kMaxMovieSize) {
    OnTrace("Error: cannot load movie: too large: " + ToUtf8(movie->baseUrl));
    return E_INVALIDARG;
  }
  FetchResult result;
  result.tag = nextTag_++;
  result.url = movie->baseUrl;
  result.ok = true;
  result.body.assign(static_cast<const char*>(movie->data), movie->size);
  pending_.emplace(result.tag, Pending{true, ++loadGeneration_, 0, ToUtf8(movie->baseUrl)});
  ready_.push_back(std::move(result));
  ::PostMessageA(window_, kFetchDone, 0, 0);
  return S_OK;
}

void Control::Fetch(Pending pending, const std::string& hostUrl) {
  uint64_t tag = nextTag_++;
  pending_.emplace(tag, std::move(pending));
  fetcher_.Fetch(tag, hostUrl);
}

void Control::TakeFetchResults() {
  for (FetchResult& result : fetcher_.TakeResults()) ready_.push_back(std::move(result));
  // A movie is replaced only when none of its callbacks is running.
  if (depth_ > 1) return;
  std::vector<FetchResult> results = std::move(ready_);
  ready_.clear();
  for (const FetchResult& result : results) {
    if (destroyed_) return;
    Deliver(result);
  }
}

void Control::Deliver(const FetchResult& result) {
  auto it = pending_.find(result.tag);
  if (it == pending_.end()) return;
  Pending pending = std::move(it->second);
  pending_.erase(it);
  if (pending.isMovie) {
    if (pending.generation != loadGeneration_) return;  // a newer load replaced it
    if (!result.ok) {
      OnTrace("Error: cannot load movie: " + ToUtf8(result.error));
      return;
    }
    // The old movie's timers and images go with it.
    movie_.reset();
    hits_.clear();
    pressed_ = false;
    movieGeneration_ = pending.generation;
    movie_ = std::make_unique<Movie>(*this, pending.url, width_, height_, scriptTimeLimitMs_);
    movie_->Run(result.body);
    RequestFrame();
    return;
  }
  if (!movie_ || pending.generation != movieGeneration_) return;  // for a movie that is gone
  std::unique_ptr<Gdiplus::Bitmap> image;
  if (!result.ok) {
    OnTrace("Error: cannot load image: " + ToUtf8(result.error));
  } else if (!(image = DecodeImage(result.body))) {
    OnTrace("Error: cannot decode image: " + pending.url);
  }
  if (movie_) movie_->ImageLoaded(pending.imageRequest, std::move(image));
}

DWORD Control::CallFunction(FPCFunctionCall* call) {
  if (!call || !call->request) return 1;
  InvokeRequest request;
  if (!ParseInvokeRequest(call->request, request)) return 2;
  if (!movie_) return 3;
  std::vector<std::string> args;
  args.reserve(request.arguments.size());
  for (const std::string& arg : request.arguments) args.push_back(ToUtf8(arg));
  std::string result;
  if (!movie_->Invoke(ToUtf8(request.name), args, result)) return 4;
  std::string response = InvokeResponse(ToHost(result));
  if (call->responseLength) {
    *call->responseLength = CopyResponse(response, call->response, call->response ? *call->responseLength : 0);
  }
  return 0;
}

bool Control::IsChild() const { return (::GetWindowLongA(window_, GWL_STYLE) & WS_CHILD) != 0; }

bool Control::IsLayered() const {
  return (::GetWindowLongA(window_, GWL_EXSTYLE) & WS_EX_LAYERED) &&
         !(::GetWindowLongA(window_, GWL_STYLE) & WS_CHILD);
}

void Control::SizeSurface() {
  RECT client = {};
  ::GetClientRect(window_, &client);
  int width = client.right - client.left, height = client.bottom - client.top;
  if (surface_ && width == width_ && height == height_) return;
  surface_.reset();
  bits_ = nullptr;
  width_ = width;
  height_ = height;
  if (width <= 0 || height <= 0) return;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down, as GDI+ wants its scan lines
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  surface_.reset(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits_, nullptr, 0));
  if (!surface_) bits_ = nullptr;
}

void Control::RenderFrame() {
  framePending_ = false;
  SizeSurface();
  if (!surface_) return;
  ::GdiFlush();
  std::memset(bits_, 0, static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4);
  if (movie_) {
    Gdiplus::Bitmap target(width_, height_, width_ * 4, PixelFormat32bppPARGB, static_cast<BYTE*>(bits_));
    Gdiplus::Graphics graphics(&target);
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
    graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
    movie_->Render(graphics, hits_);
    graphics.Flush(Gdiplus::FlushIntentionSync);
  }
  if (destroyed_) return;
  Present();
}

void Control::Present() {
  if (!surface_) return;
  if (!IsLayered()) {
    HWND parent = ::GetParent(window_);
    const bool windowless = IsChild() && !::IsWindowVisible(window_) && parent;
    ::InvalidateRect(windowless ? parent : window_, nullptr, FALSE);
    return;
  }
  winlib::WindowDc screen(nullptr);
  UniqueMemoryDc source(::CreateCompatibleDC(screen.get()));
  if (!source) return;
  DcSelection selection(source.get(), surface_.get());
  RECT rect = {};
  ::GetWindowRect(window_, &rect);
  POINT position = {rect.left, rect.top};
  SIZE size = {width_, height_};
  POINT origin = {0, 0};
  BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ::UpdateLayeredWindow(window_, screen.get(), &position, &size, source.get(), &origin, 0, &blend, ULW_ALPHA);
}

void Control::Paint() {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(window_, &ps);
  if (dc && !IsLayered()) BlendOverBackground(dc);
  ::EndPaint(window_, &ps);
}

// The frame blended over the background the host window would show.
void Control::BlendOverBackground(HDC dc) {
  HWND parent = ::GetParent(window_);
  auto brush = parent ? reinterpret_cast<HBRUSH>(::GetClassLongPtrA(parent, GCLP_HBRBACKGROUND)) : nullptr;
  RECT client = {};
  ::GetClientRect(window_, &client);
  ::FillRect(dc, &client, brush ? brush : ::GetSysColorBrush(COLOR_WINDOW));
  if (!surface_) return;
  UniqueMemoryDc source(::CreateCompatibleDC(dc));
  if (!source) return;
  DcSelection selection(source.get(), surface_.get());
  BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ::AlphaBlend(dc, 0, 0, width_, height_, source.get(), 0, 0, width_, height_, blend);
}

const HitArea* Control::HitAt(int x, int y) const {
  // The area drawn last lies on top.
  for (auto it = hits_.rbegin(); it != hits_.rend(); ++it) {
    if (it->rect.Contains(static_cast<Gdiplus::REAL>(x), static_cast<Gdiplus::REAL>(y))) return &*it;
  }
  return nullptr;
}

void Control::ShowMenu(LPARAM lParam) {
  UniqueMenu menu(::CreatePopupMenu());
  if (!menu) return;
  ::AppendMenuA(menu.get(), MF_STRING, kAboutCommand, "About Movie Player...");
  POINT at = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  if (at.x == -1 && at.y == -1) ::GetCursorPos(&at);  // from the keyboard
  UINT chosen = static_cast<UINT>(::TrackPopupMenu(menu.get(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                                   at.x, at.y, 0, window_, nullptr));
  if (chosen == kAboutCommand) {
    std::string text = std::string("Movie Player ") + kPlayerVersionText + "\nScripts run by Duktape.";
    ::MessageBoxA(window_, text.c_str(), "About Movie Player", MB_OK | MB_ICONINFORMATION);
  }
}

}  // namespace

LRESULT CALLBACK ControlWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return Control::WindowProc(window, message, wParam, lParam);
}

}  // namespace player
