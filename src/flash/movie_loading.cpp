// Which movies the player gets, and how: a movie is a program that may send
// every command, so one from the network runs only when the build's release
// keys signed its exact bytes. The launcher fetches it and its signature
// itself, off the UI thread, and hands the player only checked bytes, with
// the movie's URL as their base, so the movie's images and files still
// resolve against its server. A "file:" movie is as trusted as the launcher
// beside it and is loaded by the player as it stands.
#include <windows.h>

#include <atomic>
#include <ctime>
#include <exception>
#include <memory>
#include <string>

#include "app/launcher_app.h"
#include "app/log.h"
#include "commands/trusted_keys.h"
#include "core/movie_signature.h"
#include "core/movie_url.h"
#include "flash/player_wnd.h"
#include "flashkit/fpc.h"
#include "http/capped_download.h"
#include "http/system_proxy.h"

using Wnd = CTransparentFlashPlayerControlWnd;

void Wnd::LoadMovieUrl(const std::string& url) {
  const std::string loaded =
      core::CacheDefeatingUrl(url, theApp.Config.LauncherType, static_cast<int64_t>(std::time(nullptr)));
  WriteLog("*Load SwfUrl: %s", loaded.c_str());
  LoadMovie(loaded);
}

void Wnd::LoadMovie(const std::string& url) {
  const uint64_t load = ++movieLoads_;
  if (UnsignedMoviesAllowed() || core::IsFileMovieUrl(url)) {
    FPC_LoadMovieA(controlWindow_, 0, url.c_str());
    return;
  }
  LoadSignedMovie(url, load);
}

void Wnd::LoadSignedMovie(const std::string& url, uint64_t load) {
  TrustedReleaseKeys();  // read here, before the job thread can race for it
  const core::ProxyChoice proxy = core::ChooseProxy(theApp.Config.Proxy, ReadSystemProxy());
  const TransferLimits limits = theApp.Config.Transfer;
  const std::atomic<bool>* stop = &theApp.Jobs.Stopping();
  theApp.Jobs.Add([this, window = std::weak_ptr<bool>(lifetime_), url, load, proxy, limits,
                   stop]() -> core::JobRunner::Done {
    using Outcome = core::FetchedBytes::Outcome;
    core::FetchedBytes movie, signature;
    try {
      movie = http::DownloadCapped(url, kMaxMovieSize, proxy, limits, *stop);
      if (movie.outcome == Outcome::kOk)
        signature =
            http::DownloadCapped(core::MovieSignatureUrl(url), core::kReleaseSignatureSize, proxy, limits, *stop);
    } catch (const std::exception& error) {
      // No memory for the body: as a movie that could not be downloaded.
      movie = core::FetchedBytes();
      movie.detail = error.what();
    }
    const core::MovieVerdict verdict = core::JudgeMovie(movie, signature, TrustedReleaseKeys());
    const std::string detail = movie.outcome != Outcome::kOk ? movie.detail : signature.detail;
    return [this, window, url, load, verdict, detail, bytes = std::move(movie.bytes)] {
      // A window that is gone, or a later load, wants no more of this one.
      if (window.expired() || load != movieLoads_) return;
      WriteLog("Movie signature: %s", core::MovieVerdictLogText(verdict, url, detail).c_str());
      if (verdict != core::MovieVerdict::kValid) {
        RefuseMovie(verdict, url);
        return;
      }
      FPC_PutMovieFromMemoryA(controlWindow_, 0, bytes.data(), static_cast<DWORD>(bytes.size()), url.c_str());
    };
  });
}

void Wnd::RefuseMovie(core::MovieVerdict verdict, const std::string& url) {
  const std::weak_ptr<bool> window = lifetime_;
  // The window may still show a movie that asked for this one: out of sight
  // while the user reads why nothing more runs.
  ::ShowWindow(m_hWnd, SW_HIDE);
  ::MessageBoxA(nullptr, core::MovieRefusalText(verdict, url).c_str(), theApp.Config.LauncherCaption.c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  // The box's own message loop may have seen the window end already.
  if (!window.expired()) DestroyWindow();
}
