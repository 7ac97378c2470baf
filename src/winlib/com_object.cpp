/*
 * Implements a counted IDispatch base without type information, and a connection that ties a sink
 * to an event source. EventConnection keeps the connection point together with the cookie Advise
 * returned, because Unadvise needs both; connecting again and destruction both go through Reset.
 */
#include "winlib/com_object.h"

#include <utility>

namespace winlib {

HRESULT DispatchObject::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == sinkInterface_) {
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG DispatchObject::AddRef() { return static_cast<ULONG>(::InterlockedIncrement(&references_)); }

ULONG DispatchObject::Release() {
  const LONG left = ::InterlockedDecrement(&references_);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT DispatchObject::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT DispatchObject::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT DispatchObject::GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) {
  for (UINT i = 0; ids && i < count; ++i) ids[i] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

// The cookie means something only at its own connection point, so the two move together.
EventConnection::EventConnection(EventConnection&& other) noexcept
    : point_(std::move(other.point_)), cookie_(std::exchange(other.cookie_, 0)) {}

HRESULT EventConnection::Advise(IUnknown* source, REFIID events, IUnknown* sink) {
  // The old connection goes first, so a failure below leaves no connection rather than the former
  // one.
  Reset();
  IConnectionPointContainer* container = nullptr;
  HRESULT hr = source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
  if (FAILED(hr)) return hr;
  const UniqueCom<IConnectionPointContainer> owned(container);
  IConnectionPoint* point = nullptr;
  hr = container->FindConnectionPoint(events, &point);
  if (FAILED(hr)) return hr;
  UniqueCom<IConnectionPoint> ownedPoint(point);
  DWORD cookie = 0;
  hr = point->Advise(sink, &cookie);
  if (FAILED(hr)) return hr;
  // Stored only once Advise has succeeded, so Reset never gives back a cookie that was not issued.
  point_ = std::move(ownedPoint);
  cookie_ = cookie;
  return S_OK;
}

void EventConnection::Reset() {
  // Unadvise comes before the release of the point it is called on; with no point, a repeated
  // Reset does nothing.
  if (point_) point_.get()->Unadvise(cookie_);
  point_.reset();
  cookie_ = 0;
}

}  // namespace winlib
