/*
 * Acts as the web page and browser towards the dialog hosting a browser control. The constructor
 * collects two routes from the browser: the host's UI handler, reached through the client site,
 * and the connection point for browser events. Script calls and key presses take the first,
 * navigation events the second. A missing route is no error at construction; calls over it later
 * return E_NOINTERFACE or do nothing.
 */
#include "page_side.h"

#include <exdispid.h>
#include <ocidl.h>

#include "winlib/com_text.h"

namespace testing_support {
namespace {

// Gives an empty pointer for a null object or an unsupported interface, so callers test the result
// alone. The reference QueryInterface adds passes to the returned holder.
template <typename Interface>
winlib::UniqueCom<Interface> QueryFor(IUnknown* object, REFIID iid) {
  Interface* found = nullptr;
  if (!object || FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(&found)))) return {};
  return winlib::UniqueCom<Interface>(found);
}

// A text value's BSTR is released into the VARIANT, so whoever receives it must call VariantClear,
// as CallOn does.
VARIANT Variant(const ScriptValue& value) {
  VARIANT v;
  ::VariantInit(&v);
  V_VT(&v) = value.type;
  if (value.type == VT_BSTR) V_BSTR(&v) = winlib::AnsiToBstr(value.text).release();
  if (value.type == VT_I4) V_I4(&v) = static_cast<LONG>(value.number);
  if (value.type == VT_R8) V_R8(&v) = value.number;
  return v;
}

}  // namespace

ScriptValue Text(const std::string& text) { return {VT_BSTR, text, 0}; }
// A double holds every 32-bit integer exactly, so the cast back to LONG in Variant loses nothing.
ScriptValue Int(int value) { return {VT_I4, {}, static_cast<double>(value)}; }
ScriptValue Real(double value) { return {VT_R8, {}, value}; }

PageSide::PageSide(IWebBrowser2* browser) {
  if (!browser) return;
  // The holder takes over a reference rather than adding one, and the caller keeps its own.
  browser->AddRef();
  browser_.reset(browser);
  if (auto object = QueryFor<IOleObject>(browser, IID_IOleObject)) {
    IOleClientSite* site = nullptr;
    if (SUCCEEDED(object.get()->GetClientSite(&site)) && site) {
      const winlib::UniqueCom<IOleClientSite> owned(site);
      docHost_ = QueryFor<IDocHostUIHandler>(site, IID_IDocHostUIHandler);
    }
  }
  if (auto container = QueryFor<IConnectionPointContainer>(browser, IID_IConnectionPointContainer)) {
    IConnectionPoint* point = nullptr;
    if (SUCCEEDED(container.get()->FindConnectionPoint(DIID_DWebBrowserEvents2, &point))) events_.reset(point);
  }
}

winlib::UniqueCom<IDispatch> PageSide::External() const {
  IDispatch* external = nullptr;
  if (!docHost_ || FAILED(docHost_.get()->GetExternal(&external))) return {};
  return winlib::UniqueCom<IDispatch>(external);
}

HRESULT PageSide::Call(const std::string& name, const std::vector<ScriptValue>& arguments) const {
  const winlib::UniqueCom<IDispatch> external = External();
  return external ? CallOn(external.get(), name, arguments) : E_NOINTERFACE;
}

HRESULT PageSide::CallOn(IDispatch* external, const std::string& name, const std::vector<ScriptValue>& arguments) {
  winlib::UniqueBstr wideName = winlib::AnsiToBstr(name);
  LPOLESTR names[] = {wideName.get()};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = external->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  // Returning here leaves nothing to free, because no argument has been converted yet.
  if (FAILED(hr)) return hr;
  // Script passes the arguments last first.
  std::vector<VARIANT> values;
  // For the arguments 640, 480 the array becomes 480, 640, so the callee finds its first parameter
  // at the highest index.
  for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) values.push_back(Variant(*it));
  DISPPARAMS params = {values.data(), nullptr, static_cast<UINT>(values.size()), 0};
  VARIANT result;
  ::VariantInit(&result);
  UINT argError = 0;
  // Both flags together let the name resolve to a method or to a property, as a script call does.
  hr = external->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params,
                        &result, nullptr, &argError);
  ::VariantClear(&result);
  // The callee only borrows the arguments, so their strings are freed here whether or not Invoke
  // succeeded.
  for (VARIANT& value : values) ::VariantClear(&value);
  return hr;
}

// Offers the event to each connected sink that has IDispatch and ignores what Invoke returns, so
// one failing sink doesn't stop the rest. The arguments must already be in reverse order and stay
// the caller's to free.
void PageSide::Raise(DISPID event, std::vector<VARIANT>& arguments) const {
  IEnumConnections* connections = nullptr;
  if (!events_ || FAILED(events_.get()->EnumConnections(&connections))) return;
  const winlib::UniqueCom<IEnumConnections> owned(connections);
  CONNECTDATA connection;
  while (connections->Next(1, &connection, nullptr) == S_OK) {
    if (auto dispatch = QueryFor<IDispatch>(connection.pUnk, IID_IDispatch)) {
      DISPPARAMS params = {arguments.data(), nullptr, static_cast<UINT>(arguments.size()), 0};
      dispatch.get()->Invoke(event, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr,
                             nullptr);
    }
  }
}

namespace {

// The frame and the address lead the event's arguments; the browser passes
// the address as a VARIANT by reference, and the arguments last first.
struct NavigationArguments {
  NavigationArguments(IDispatch* frame, const std::string& url) {
    ::VariantInit(&address);
    V_VT(&address) = VT_BSTR;
    V_BSTR(&address) = winlib::AnsiToBstr(url).release();
    ::VariantInit(&frameValue);
    V_VT(&frameValue) = VT_DISPATCH;
    // The frame is borrowed without AddRef, which is why the destructor clears the address alone.
    V_DISPATCH(&frameValue) = frame;
    ::VariantInit(&addressValue);
    V_VT(&addressValue) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&addressValue) = &address;
  }
  ~NavigationArguments() { ::VariantClear(&address); }
  // A copy's addressValue would still point at the first object's address, and both destructors
  // would free the same string.
  NavigationArguments(const NavigationArguments&) = delete;
  NavigationArguments& operator=(const NavigationArguments&) = delete;

  VARIANT address;
  VARIANT frameValue;
  VARIANT addressValue;
};

// The result points at the given VARIANT, which must outlive every use of it.
VARIANT ByReference(VARIANT* value) {
  VARIANT reference;
  ::VariantInit(&reference);
  V_VT(&reference) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&reference) = value;
  return reference;
}

}  // namespace

void PageSide::BeforeNavigate(const std::string& url, IDispatch* frame) const {
  // Without a frame the browser itself is passed, which marks the event as belonging to the
  // top-level page.
  NavigationArguments navigation(frame ? frame : browser_.get(), url);
  VARIANT flags, target, postData, headers;
  for (VARIANT* value : {&flags, &target, &postData, &headers}) ::VariantInit(value);
  V_VT(&flags) = VT_I4;
  V_I4(&flags) = 0;
  // A sink cancels the navigation by writing through a pointer to this variable, so it has to live
  // until Raise returns.
  VARIANT_BOOL cancel = VARIANT_FALSE;
  VARIANT cancelValue;
  ::VariantInit(&cancelValue);
  V_VT(&cancelValue) = VT_BYREF | VT_BOOL;
  V_BOOLREF(&cancelValue) = &cancel;
  // Seven arguments in reverse: the sink finds cancel at index 0, the address at 5 and the frame
  // at 6.
  std::vector<VARIANT> arguments = {cancelValue,          ByReference(&headers), ByReference(&postData),
                                    ByReference(&target), ByReference(&flags),   navigation.addressValue,
                                    navigation.frameValue};
  Raise(DISPID_BEFORENAVIGATE2, arguments);
}

void PageSide::NavigateComplete(const std::string& url, IDispatch* frame) const {
  NavigationArguments navigation(frame ? frame : browser_.get(), url);
  std::vector<VARIANT> arguments = {navigation.addressValue, navigation.frameValue};
  Raise(DISPID_NAVIGATECOMPLETE2, arguments);
}

void PageSide::DocumentComplete(const std::string& url, IDispatch* frame) const {
  NavigationArguments navigation(frame ? frame : browser_.get(), url);
  std::vector<VARIANT> arguments = {navigation.addressValue, navigation.frameValue};
  Raise(DISPID_DOCUMENTCOMPLETE, arguments);
}

// Zero means either that no sink is connected or that the browser gave no connection point for
// these events.
size_t PageSide::EventSinkCount() const {
  IEnumConnections* connections = nullptr;
  if (!events_ || FAILED(events_.get()->EnumConnections(&connections))) return 0;
  const winlib::UniqueCom<IEnumConnections> owned(connections);
  size_t count = 0;
  CONNECTDATA connection;
  while (connections->Next(1, &connection, nullptr) == S_OK) ++count;
  return count;
}

// Asks the host about a key as the browser would before handling it: S_OK says the host consumed
// it, S_FALSE leaves it to the browser. The window and lParam stay zero, and no command group is
// passed.
HRESULT PageSide::TranslateKey(UINT message, WPARAM key) const {
  MSG msg = {};
  msg.message = message;
  msg.wParam = key;
  return docHost_ ? docHost_.get()->TranslateAccelerator(&msg, nullptr, 0) : E_NOINTERFACE;
}

}  // namespace testing_support
