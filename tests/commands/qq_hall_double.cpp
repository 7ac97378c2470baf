// A stand-in for the QQ Game Hall's client library (QQGameProcMsgHelper.dll),
// laid out as the hall lays out its objects and written from that layout
// alone, so the launcher's declarations are checked against it. It notes
// every call it receives, one line each, in the file named by
// MORVANE_QQ_DOUBLE_RECORD, and the tests make it call the registered
// handler through the extra exports QQDoubleDeliver and QQDoubleNotify.
// MORVANE_QQ_DOUBLE_NO_CLIENT makes CreateClientProcMsgObject return null.
#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kConnectResult = 77;

}  // namespace

// Outside the anonymous namespace on purpose: the objects behind this
// interface come from another module, and a class of internal linkage with
// no derived class here would let the compiler assume none exists.
namespace qq_double {

struct Message {
  uint32_t cmdId;
  uint32_t dataLen;
  unsigned char data[65536];
};

// The launcher's handler, slot by slot.
class EventHandler {
 public:
  virtual void Slot0ConnectSucc(void*) = 0;
  virtual void Slot1ConnectFailed(void*, void*) = 0;
  virtual void Slot2ConnectionDestroyed(void*) = 0;
  virtual void Slot3ReceiveMsg(void*, void*, Message* message) = 0;

 protected:
  ~EventHandler() = default;
};

}  // namespace qq_double

namespace {

using qq_double::EventHandler;
using qq_double::Message;

void Note(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Note(const char* format, ...) {
  const char* path = std::getenv("MORVANE_QQ_DOUBLE_RECORD");
  if (!path) return;
  FILE* file = std::fopen(path, "ab");
  if (!file) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(file, format, args);
  va_end(args);
  std::fputc('\n', file);
  std::fclose(file);
}

class Client {
 public:
  virtual void Slot0Initialize() { Note("Initialize"); }
  virtual int32_t Slot1Connect(const char* connection) {
    Note("Connect %s", connection);
    return kConnectResult;
  }
  virtual void Slot2() { Note("Slot2"); }
  virtual void Slot3() { Note("Slot3"); }
  virtual int32_t Slot4SendMsg(int32_t value, Message* message) {
    bool zero = true;
    for (unsigned char byte : message->data) zero = zero && byte == 0;
    Note("SendMsg %d %u %u%s", static_cast<int>(value), static_cast<unsigned>(message->cmdId),
         static_cast<unsigned>(message->dataLen), zero ? "" : " data not zero");
    return 0;
  }
  virtual void Slot5SetEventHandler(EventHandler* handler) {
    Note("SetEventHandler %s", handler ? "set" : "null");
    handler_ = handler;
  }

  EventHandler* handler_ = nullptr;

 protected:
  ~Client() = default;  // lives as long as the library
};

Client* g_client = nullptr;

}  // namespace

extern "C" {
__declspec(dllexport) void* CreateClientProcMsgObject();
__declspec(dllexport) BOOL QQDoubleDeliver(uint32_t cmdId, uint32_t dataLen, const void* data);
__declspec(dllexport) BOOL QQDoubleNotify(int slot);
}

extern "C" __declspec(dllexport) void* CreateClientProcMsgObject() {
  if (std::getenv("MORVANE_QQ_DOUBLE_NO_CLIENT")) return nullptr;
  if (!g_client) g_client = new Client;
  return g_client;
}

// Hands the handler a message as the hall would; false without a handler.
extern "C" __declspec(dllexport) BOOL QQDoubleDeliver(uint32_t cmdId, uint32_t dataLen,
                                                      const void* data) {
  if (!g_client || !g_client->handler_ || dataLen > sizeof(Message::data)) return FALSE;
  static Message message;
  std::memset(&message, 0, sizeof message);
  message.cmdId = cmdId;
  message.dataLen = dataLen;
  if (dataLen) std::memcpy(message.data, data, dataLen);
  g_client->handler_->Slot3ReceiveMsg(nullptr, nullptr, &message);
  return TRUE;
}

// Calls the handler's connection events: slot 0, 1 or 2.
extern "C" __declspec(dllexport) BOOL QQDoubleNotify(int slot) {
  if (!g_client || !g_client->handler_) return FALSE;
  EventHandler* handler = g_client->handler_;
  if (slot == 0) handler->Slot0ConnectSucc(nullptr);
  else if (slot == 1) handler->Slot1ConnectFailed(nullptr, nullptr);
  else if (slot == 2) handler->Slot2ConnectionDestroyed(nullptr);
  else return FALSE;
  return TRUE;
}
