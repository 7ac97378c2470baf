/*
 * Builds the tasks and canned replies that the HTTP tests feed to a manager and a loopback server,
 * and records what comes back. The task builders bind the callback to the recorder by address, so
 * the recorder must outlive the tasks made for it. Events then land in its list in order of
 * arrival, and the count of finished tasks is worked out from that list.
 */
#include "http_test_support.h"

namespace http_testing {

void Recorder::OnEvent(HttpEvent* e) {
  SeenEvent event{e->task->url, e->type, e->total, e->received, {}};
  // The cast relies on the type tag; for other tasks the content stays empty.
  if (e->task->type == HTTP_TASK_STRING)
    event.content = static_cast<HttpDownloadStringTask*>(e->task)->content;
  seen.push_back(event);
}

size_t Recorder::Finished() const {
  size_t count = 0;
  // The comparison adds 0 or 1: two progress events and a completion give 1.
  for (const SeenEvent& event : seen) count += event.type != HTTP_EVENT_PROGRESS;
  return count;
}

HttpDownloadFileTask* MakeFileTask(const std::string& url, const std::string& path, Recorder& owner,
                                   bool reportProgress) {
  auto* task = new HttpDownloadFileTask;
  task->url = url;
  task->path = path;
  task->reportProgress = reportProgress;
  task->callback.reset(new HttpCallbackT<Recorder>(&owner, &Recorder::OnEvent));
  return task;
}

HttpDownloadStringTask* MakeStringTask(const std::string& url, Recorder& owner) {
  auto* task = new HttpDownloadStringTask;
  task->url = url;
  task->callback.reset(new HttpCallbackT<Recorder>(&owner, &Recorder::OnEvent));
  return task;
}

testing_support::HttpReply Answer(int status, const std::string& body) {
  testing_support::HttpReply reply;
  reply.status = status;
  reply.body = body;
  return reply;
}

testing_support::HttpReply Redirect(const std::string& location) {
  testing_support::HttpReply reply;
  reply.status = 302;
  reply.location = location;
  return reply;
}

testing_support::HttpReply Generated(long long size) {
  testing_support::HttpReply reply;
  reply.size = size;
  return reply;
}

testing_support::HttpReply Silent() {
  testing_support::HttpReply reply = Generated(1000);
  reply.delayMs = INFINITE;
  return reply;
}

}  // namespace http_testing
