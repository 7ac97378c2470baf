// The QQ Game Hall's message channel. When the hall starts the launcher it
// keeps a channel open through its client library, QQGameProcMsgHelper.dll,
// loaded at run time: the hall asks for the boss key (hide or restore the game
// window) and bring-to-front, and the launcher tells the hall when it ends.
//
// The library's objects are plain C++ objects with a table of virtual
// operations, in the compiler's default member calling convention (the
// library is built by MSVC: thiscall on 32-bit x86). The declarations below
// follow the library's slot order and must not be reordered; slots the
// launcher never calls keep their places with placeholders.
#pragma once

#include <cstdint>

// The record passed in both directions: an 8-byte header and the data.
struct QQHallMsg {
  uint32_t cmdId;
  uint32_t dataLen;
  unsigned char data[65536];
};
static_assert(sizeof(QQHallMsg) == 8 + 65536, "the hall's record layout");

enum QQHallCmdId : uint32_t {
  CS_LAUNCHER_EXIT = 1,  // launcher to hall, no data
  SC_BOSSKEY = 3,        // hall to launcher: 32-bit value, non-zero = show, 0 = hide
  SC_WND_BRINGTOP = 4,   // hall to launcher, no data
};

// Implemented by the launcher; the library calls it on a thread of its own.
class IClientProcMsgEventHandler {
 public:
  virtual void OnConnectSucc(void* unused) = 0;
  virtual void OnConnectFailed(void* unused1, void* unused2) = 0;
  virtual void OnConnectionDestroyed(void* unused) = 0;
  virtual void OnReceiveMsg(void* unused1, void* unused2, QQHallMsg* message) = 0;

 protected:
  // Never deleted through this interface; a virtual destructor would add slots.
  ~IClientProcMsgEventHandler() = default;
};

// The client object made by the library's CreateClientProcMsgObject.
class IClientProcMsgObject {
 public:
  virtual void Initialize() = 0;
  virtual int32_t Connect(const char* connection) = 0;
  virtual void Reserved2() = 0;  // not called by the launcher
  virtual void Reserved3() = 0;  // not called by the launcher
  // value: the hall's own constant (the launcher passes 8). 0 = success.
  virtual int32_t SendMsg(int32_t value, QQHallMsg* message) = 0;
  virtual void SetEventHandler(IClientProcMsgEventHandler* handler) = 0;

 protected:
  // The library owns the object and never lets the launcher delete it.
  ~IClientProcMsgObject() = default;
};

// The launcher's handler: logs the connection events and serves the boss key
// and bring-to-front on the target window. Uses only the window manager and
// the log, so any thread may call it.
class CProcEventHandler final : public IClientProcMsgEventHandler {
 public:
  void OnConnectSucc(void* unused) override;
  void OnConnectFailed(void* unused1, void* unused2) override;
  void OnConnectionDestroyed(void* unused) override;
  void OnReceiveMsg(void* unused1, void* unused2, QQHallMsg* message) override;
};

// The process-wide channel: loaded once during start-up, never released (the
// library's threads may call the handler until the process ends).
class QQHallMsgHelper {
 public:
  // Loads the library, creates its client, registers the handler and connects
  // with the hall's connection text. Returns Connect's result, or 0 when the
  // library or its client object is missing. Call once, on the UI thread,
  // before any other thread uses the channel.
  static int InitQQHallHelper(const char* connection);

  // Tells the hall the launcher ends (CS_LAUNCHER_EXIT); only logs when there
  // is no channel. Any thread.
  static void SendQQHallMsg();
};
