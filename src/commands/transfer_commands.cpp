// The movie's update work: downloads with progress, checksums, decompression,
// loading another movie, and its log line.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/launcher_app.h"
#include "app/log.h"
#include "commands/file_routines.h"
#include "core/md5.h"
#include "core/quicklz.h"
#include "flash/player_wnd.h"
#include "http/http_task.h"

using Wnd = CTransparentFlashPlayerControlWnd;

void Wnd::OnStartDownload(CommandArgs& args) {
  if (args.size() != 2) {
    WriteLog("START_DOWNLOADF, argc must equal: 2");
    return;
  }
  auto* task = new HttpDownloadFileTask;
  task->url = args[0];
  // Spaces are replaced throughout the URL, the path part included, so "a b.zip" is requested as
  // "a+b.zip"; the log lines in HttpMgrEvent show this replaced form.
  std::replace(task->url.begin(), task->url.end(), ' ', '+');
  task->path = args[1];
  task->reportProgress = true;
  // Binds the task's events to HttpMgrEvent on this window; reportProgress above asks for the
  // progress events among them.
  task->callback.reset(new HttpCallbackT<Wnd>(this, &Wnd::HttpMgrEvent));
  theApp.HttpManager.AddTask(task);
}

void Wnd::HttpMgrEvent(HttpEvent* event) {
  // The type must be tested before the cast below, because static_cast does not check that the
  // task really is a file download.
  if (event->task == nullptr || event->task->type != HTTP_TASK_FILE) return;
  const auto* task = static_cast<const HttpDownloadFileTask*>(event->task);
  switch (event->type) {
    case HTTP_EVENT_PROGRESS: {
      char text[32];
      // Two ints take at most 11 characters each, so with the comma and the terminator the text
      // needs 24 of the 32 bytes.
      std::snprintf(text, sizeof text, "%d,%d", static_cast<int>(event->received), static_cast<int>(event->total));
      if (theApp.Config.MoreHttpLog) {
        WriteLog("HttpMgrEvent: %d\t%d\t%d", static_cast<int>(event->type), static_cast<int>(event->total),
                 static_cast<int>(event->received));
      }
      CallMovieFunction("UPDATE_PROGRESS", text);
      break;
    }
    case HTTP_EVENT_COMPLETE:
      // Both final replies name the local path, not the URL, so the movie has to match a download
      // by the path it gave in the command.
      SendCompleteEvent("LOADER_COMPLETE", task->path);
      WriteLog("Http Url: %s", task->url.c_str());
      WriteLog("Http OK: %s", task->path.c_str());
      break;
    case HTTP_EVENT_FAILED:
      SendCompleteEvent("LOADER_FAILTE", task->path);
      WriteLog("Http Url: %s", task->url.c_str());
      WriteLog("Http Failed: %s", task->path.c_str());
      break;
    default:
      break;
  }
}

void Wnd::OnLoadSwf(CommandArgs& args) {
  if (args.size() != 1) {
    WriteLog("LOAD_SWF, argc must equal: 1");
    return;
  }
  LoadMovie(args[0]);
}

void Wnd::OnCalculateMd5(CommandArgs& args) {
  if (args.size() != 1) {
    WriteLog("CALCULATE_MD5, argc must equal: 1");
    return;
  }
  // The file is hashed within the command itself, so the reply goes out before this method
  // returns.
  const std::string digest = Md5HexOfFile(args[0]);
  WriteLog("CalcMd5: %s, %s", args[0].c_str(), digest.c_str());
  SendCompleteEvent("CALCULATE_MD5", digest, args[0]);
}

void Wnd::OnDecompress(CommandArgs& args) {
  if (args.size() != 2) {
    WriteLog("DECOMPRESS, argc must equal: 2");
    return;
  }
  const std::string& source = args[0];
  const std::string& target = args[1];
  WriteLog("Start Decompress file: %s => %s", source.c_str(), target.c_str());
  // Opening the target truncates it before the source is read: decoding a
  // file onto itself, by whatever name, would lose it.
  const bool ontoSource = IsSameFile(source, target);
  if (ontoSource) WriteLog("Decompress refused, the target is the source file");
  const int result = ontoSource ? kDecompressTargetIsSource : DecompressFile(source, target);
  WriteLog("Start Decompress file result: %d", result);
  // Only 0 counts as success. The reply carries the source path alone; the result number appears
  // nowhere but in the log.
  SendCompleteEvent(result == 0 ? "DECOMPRESS_COMPLETE" : "DECOMPRESS_FAILTE", source);
}

void Wnd::OnLog(CommandArgs& args) {
  if (args.size() != 1) {
    WriteLog("LOG, argc must equal: 1");
    return;
  }
  // The movie's text is passed as an argument, not as the format, so a '%' in it is printed as it
  // stands.
  WriteLog("FlashLog: %s", args[0].c_str());
}

void Wnd::OnCompress(CommandArgs&) {}
