// Small pieces for the COM objects of the class layer: a reference-counted
// base for script-callable objects and event sinks, and the advice of a sink
// on a connection point, given back when its owner goes.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include "winlib/handle.h"

namespace winlib {

// COM objects go with their last Release, never by deleting an interface
// pointer, so the interfaces' non-virtual destructors are as they must be.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// An IDispatch on the heap, deleted at its last Release; it answers
// QueryInterface for IUnknown, IDispatch and one more interface id (the
// event interface a sink stands for, or IID_IDispatch again). It has no type
// information; subclasses implement GetIDsOfNames and Invoke.
class DispatchObject : public IDispatch {
 public:
  DispatchObject(const DispatchObject&) = delete;
  DispatchObject& operator=(const DispatchObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                          DISPID* ids) override;

 protected:
  // Starts with one reference, the creator's.
  explicit DispatchObject(REFIID sinkInterface) : sinkInterface_(sinkInterface) {}
  virtual ~DispatchObject() = default;

 private:
  const IID sinkInterface_;
  LONG references_ = 1;
};

#pragma GCC diagnostic pop

// A sink advised on a connection point; Unadvise runs when the object is
// reset or goes, so no source keeps calling a sink whose owner is gone.
class EventConnection {
 public:
  EventConnection() = default;
  ~EventConnection() { Reset(); }
  EventConnection(EventConnection&& other) noexcept;
  EventConnection& operator=(EventConnection&&) = delete;
  EventConnection(const EventConnection&) = delete;
  EventConnection& operator=(const EventConnection&) = delete;

  // Finds the source's connection point for the event interface and advises
  // the sink; the failing call's result otherwise.
  HRESULT Advise(IUnknown* source, REFIID events, IUnknown* sink);
  void Reset();

 private:
  UniqueCom<IConnectionPoint> point_;
  DWORD cookie_ = 0;
};

}  // namespace winlib
