/*
 * Hosts the web browser control in a dialog and links it both ways. OnInitDialog builds the site,
 * control and event connection through CreateBrowser; WM_SIZE keeps the control fitted, and
 * WM_DESTROY takes it all down through DestroyBrowser. Browser events come in through the
 * Browser... methods, which keep the element sinks matched to the top-level page before they call
 * the overridable On... hooks. Script reaches the dialog through the object stored by
 * SetExternalDispatch, if IsExternalDispatchSafe allows it.
 */
#include "winlib/html_dialog.h"

#include <cstdio>

#include "winlib/browser_site.h"
#include "winlib/com_text.h"
#include "winlib/dialog_dispatch.h"

namespace winlib {
namespace {

// A null object counts as a missing interface, so callers can pass control_ or browser_ before
// creation and after teardown. QueryInterface has already added the reference that the result
// owns.
template <typename Interface>
UniqueCom<Interface> QueryFor(IUnknown* object, REFIID iid) {
  Interface* found = nullptr;
  if (!object || FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(&found)))) return {};
  return UniqueCom<Interface>(found);
}

std::string CallFailure(const char* call, HRESULT hr) {
  char text[96];
  // E_NOINTERFACE, for example, gives "QueryInterface(IWebBrowser2): 0x80004002".
  std::snprintf(text, sizeof text, "%s: 0x%08lX", call, static_cast<unsigned long>(hr));
  return text;
}

}  // namespace

CDHtmlDialog::CDHtmlDialog(UINT templateId, CWnd* parent) : CDialog(templateId, parent) {}

// Covers a dialog that never got WM_DESTROY; after an earlier teardown the members are null and
// this does nothing.
CDHtmlDialog::~CDHtmlDialog() { DestroyBrowser(); }

BOOL CDHtmlDialog::OnInitDialog() {
  const HRESULT hr = CreateBrowser();
  // A failure part way leaves some members set, so they are torn down at once. The dialog still
  // opens, without a browser, and browserError_ keeps the reason.
  if (FAILED(hr)) DestroyBrowser();
  return TRUE;
}

HRESULT CDHtmlDialog::CreateBrowser() {
  auto failed = [this](const char* call, HRESULT hr) {
    browserError_ = CallFailure(call, hr);
    return hr;
  };
  site_.reset(new BrowserSite(*this));
  IOleObject* control = nullptr;
  HRESULT hr = ::CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                  reinterpret_cast<void**>(&control));
  if (FAILED(hr)) return failed("CoCreateInstance(WebBrowser)", hr);
  control_.reset(control);
  IOleClientSite* clientSite = site_.get()->ClientSite();
  // The site must be set before DoVerb, since the control asks it for its window and placement
  // during in-place activation.
  if (FAILED(hr = control->SetClientSite(clientSite))) return failed("SetClientSite", hr);
  RECT client;
  ::GetClientRect(m_hWnd, &client);
  hr = control->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, clientSite, 0, m_hWnd, &client);
  if (FAILED(hr)) return failed("DoVerb(OLEIVERB_INPLACEACTIVATE)", hr);
  browser_ = QueryFor<IWebBrowser2>(control, IID_IWebBrowser2);
  if (!browser_) return failed("QueryInterface(IWebBrowser2)", E_NOINTERFACE);
  hr = browserEvents_.Advise(control, DIID_DWebBrowserEvents2, site_.get()->EventSink());
  return FAILED(hr) ? failed("Advise(DWebBrowserEvents2)", hr) : S_OK;
}

// The order matters: event sources are cut off first, so that closing the control cannot call back
// into handlers, and the site is detached last, because the control still uses it while it
// deactivates and closes. Each step tolerates null members, so the method may run on a half-built
// browser or twice.
void CDHtmlDialog::DestroyBrowser() {
  elementEvents_.Disconnect();
  browserEvents_.Reset();
  external_.reset();
  if (automation_) automation_.get()->Detach();
  automation_.reset();
  if (control_) {
    if (UniqueCom<IOleInPlaceObject> inPlace = QueryFor<IOleInPlaceObject>(control_.get(), IID_IOleInPlaceObject))
      inPlace.get()->InPlaceDeactivate();
    control_.get()->Close(OLECLOSE_NOSAVE);
    // The control may outlive this call through other references, so it must drop its pointer to
    // the site.
    control_.get()->SetClientSite(nullptr);
  }
  browser_.reset();
  control_.reset();
  if (site_) site_.get()->Detach();
  site_.reset();
}

void CDHtmlDialog::FitBrowser(int width, int height) {
  UniqueCom<IOleInPlaceObject> inPlace = QueryFor<IOleInPlaceObject>(control_.get(), IID_IOleInPlaceObject);
  if (!inPlace) return;
  const RECT area = {0, 0, width, height};
  inPlace.get()->SetObjectRects(&area, &area);
}

HRESULT CDHtmlDialog::Navigate(const std::string& url) {
  if (!browser_) return E_UNEXPECTED;
  UniqueVariant address;
  V_VT(address.get()) = VT_BSTR;
  // Ownership passes to the variant, whose VariantClear frees the string after the call.
  V_BSTR(address.get()) = AnsiToBstr(url).release();
  return browser_.get()->Navigate2(address.get(), nullptr, nullptr, nullptr, nullptr);
}

void CDHtmlDialog::EnableAutomation() {
  // The map comes from a virtual method and is taken once: a call from a base class constructor
  // would fix that class's map, not the subclass's. Repeated calls keep the first object.
  if (!automation_) automation_.reset(new DialogDispatch(*this, GetDispatchMap()));
}

IDispatch* CDHtmlDialog::GetIDispatch() const { return automation_.get(); }

void CDHtmlDialog::SetExternalDispatch(IDispatch* external) {
  // Adding the reference before the reset keeps the object alive when the same one is set again.
  if (external) external->AddRef();
  external_.reset(external);
}

HRESULT CDHtmlDialog::GetExternal(IDispatch** external) {
  *external = nullptr;
  // The base IsExternalDispatchSafe returns FALSE, so a page gets the object only if a subclass
  // overrides it.
  if (!external_ || !IsExternalDispatchSafe()) return S_FALSE;
  *external = external_.get();
  (*external)->AddRef();
  return S_OK;
}

BOOL CDHtmlDialog::PreTranslateMessage(MSG* msg) {
  if (msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST) {
    UniqueCom<IOleInPlaceActiveObject> active =
        QueryFor<IOleInPlaceActiveObject>(control_.get(), IID_IOleInPlaceActiveObject);
    // S_OK means the control used the key; TRUE then stops the modal loop from translating and
    // dispatching it again. Other results fall through to the dialog's own key handling.
    if (active && active.get()->TranslateAccelerator(msg) == S_OK) return TRUE;
  }
  return CDialog::PreTranslateMessage(msg);
}

LRESULT CDHtmlDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      // The new client size is packed in lParam: 0x02580320 is 800 wide and 600 high.
      FitBrowser(LOWORD(lParam), HIWORD(lParam));
      break;
    case WM_DESTROY:
      DestroyBrowser();
      break;
    default:
      break;
  }
  return CDialog::WindowProc(message, wParam, lParam);
}

// COM guarantees equal pointers for one object only for IUnknown, so both sides are queried for it
// first. A true result also means browser_ is not null, which BrowserDocumentComplete relies on.
bool CDHtmlDialog::IsTopLevel(IDispatch* frame) const {
  UniqueCom<IUnknown> frameIdentity = QueryFor<IUnknown>(frame, IID_IUnknown);
  UniqueCom<IUnknown> browserIdentity = QueryFor<IUnknown>(browser_.get(), IID_IUnknown);
  return frameIdentity && frameIdentity.get() == browserIdentity.get();
}

// A new page of the dialog's own: the old page's elements are let go.
void CDHtmlDialog::BrowserBeforeNavigate(IDispatch* frame, const std::string& url) {
  // A navigation inside a subframe leaves the main page's elements, and so their sinks, in place.
  if (IsTopLevel(frame)) elementEvents_.Disconnect();
  OnBeforeNavigate(frame, url);
}

void CDHtmlDialog::BrowserNavigateComplete(IDispatch* frame, const std::string& url) {
  OnNavigateComplete(frame, url);
}

void CDHtmlDialog::BrowserDocumentComplete(IDispatch* frame, const std::string& url) {
  if (IsTopLevel(frame)) {
    IDispatch* document = nullptr;
    if (SUCCEEDED(browser_.get()->get_Document(&document)) && document) {
      // get_Document returned a reference of its own, which is given back at the end of this
      // block.
      const UniqueCom<IDispatch> owned(document);
      elementEvents_.Connect(document, GetElementEventMap(), *this);
    }
  }
  // The hook runs after the sinks are connected, and for subframes too.
  OnDocumentComplete(frame, url);
}

void CDHtmlDialog::OnBeforeNavigate(IDispatch*, const std::string&) {}
void CDHtmlDialog::OnNavigateComplete(IDispatch*, const std::string&) {}
void CDHtmlDialog::OnDocumentComplete(IDispatch*, const std::string&) {}

HRESULT CDHtmlDialog::GetHostInfo(DOCHOSTUIINFO* info) {
  info->dwFlags = hostFlags_;
  info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
  return S_OK;
}

HRESULT CDHtmlDialog::ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) { return S_FALSE; }

HRESULT CDHtmlDialog::TranslateAccelerator(MSG*, const GUID*, DWORD) { return S_FALSE; }

BOOL CDHtmlDialog::IsExternalDispatchSafe() { return FALSE; }

MapTable<DispatchEntry> CDHtmlDialog::GetDispatchMap() const { return {}; }

MapTable<ElementEventEntry> CDHtmlDialog::GetElementEventMap() const { return {}; }

}  // namespace winlib
