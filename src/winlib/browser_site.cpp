/*
 * Answers what the hosted browser control asks of its host. BrowserSite::QueryInterface hands out
 * the part that implements the requested interface, and each part forwards its own QueryInterface
 * and counting back to the site, so the control sees a single object with a single lifetime. Calls
 * that need the dialog read it through site_.Dialog() and have an answer for null, since the
 * control may hold references after Detach. Navigation events arrive through SiteEvents::Invoke,
 * which unpacks the frame and address and calls the matching dialog method.
 */
#include "winlib/browser_site.h"

#include <exdispid.h>

#include <string>

#include "winlib/com_text.h"
#include "winlib/html_dialog.h"

namespace winlib {

// Defined here because BrowserSite is only declared when the header reaches this template. A
// reference on a part counts on the site, so holding one part keeps all of them alive.
template <typename Interface>
HRESULT SitePart<Interface>::QueryInterface(REFIID iid, void** object) {
  return site_.QueryInterface(iid, object);
}

template <typename Interface>
ULONG SitePart<Interface>::AddRef() {
  return site_.AddRef();
}

template <typename Interface>
ULONG SitePart<Interface>::Release() {
  return site_.Release();
}

namespace {

// Clears the out pointer with a refusal, so the caller never uses or releases a stale one; a null
// out pointer is tolerated.
template <typename T>
HRESULT NoObject(T** object, HRESULT result) {
  if (object) *object = nullptr;
  return result;
}

HRESULT DialogWindow(const BrowserSite& site, HWND* window) {
  if (!window) return E_POINTER;
  CDHtmlDialog* dialog = site.Dialog();
  *window = dialog ? dialog->GetSafeHwnd() : nullptr;
  return *window ? S_OK : E_FAIL;
}

// A navigation event's frame and address: the first two arguments, which
// the control passes last first, the address as a string by reference.
bool ReadNavigation(const DISPPARAMS& params, UINT count, IDispatch*& frame, std::string& url) {
  // The exact count keeps the indexes below in range: with 7 arguments the frame is rgvarg[6] and
  // the address rgvarg[5], with 2 they are rgvarg[1] and rgvarg[0].
  if (params.cArgs != count) return false;
  const VARIANT& first = params.rgvarg[count - 1];
  if (V_VT(&first) != VT_DISPATCH) return false;
  // Borrowed from the event's arguments without AddRef: good only during the call.
  frame = V_DISPATCH(&first);
  return SUCCEEDED(VariantToAnsi(params.rgvarg[count - 2], url));
}

}  // namespace

// IOleClientSite: an embedding without a document of its own to save.
HRESULT SiteClient::SaveObject() { return E_NOTIMPL; }
HRESULT SiteClient::GetMoniker(DWORD, DWORD, IMoniker** moniker) { return NoObject(moniker, E_NOTIMPL); }
HRESULT SiteClient::GetContainer(IOleContainer** container) { return NoObject(container, E_NOINTERFACE); }
HRESULT SiteClient::ShowObject() { return S_OK; }
HRESULT SiteClient::OnShowWindow(BOOL) { return S_OK; }
HRESULT SiteClient::RequestNewObjectLayout() { return E_NOTIMPL; }

// IOleInPlaceSite: the control lives in the dialog's client area.
HRESULT SiteInPlace::GetWindow(HWND* window) { return DialogWindow(site_, window); }
HRESULT SiteInPlace::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }
HRESULT SiteInPlace::CanInPlaceActivate() { return site_.Dialog() ? S_OK : S_FALSE; }
HRESULT SiteInPlace::OnInPlaceActivate() { return S_OK; }
HRESULT SiteInPlace::OnUIActivate() { return S_OK; }

HRESULT SiteInPlace::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                      LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO info) {
  if (!frame || !document || !position || !clip || !info) return E_POINTER;
  *document = nullptr;
  HWND window = nullptr;
  if (FAILED(DialogWindow(site_, &window))) return NoObject(frame, E_FAIL);
  // QueryInterface adds the reference that the caller of GetWindowContext must release; the site
  // has a part for this id, so the result is not checked.
  site_.QueryInterface(IID_IOleInPlaceFrame, reinterpret_cast<void**>(frame));
  ::GetClientRect(window, position);
  *clip = *position;
  info->fMDIApp = FALSE;
  info->hwndFrame = window;
  info->haccel = nullptr;
  info->cAccelEntries = 0;
  return S_OK;
}

HRESULT SiteInPlace::Scroll(SIZE) { return E_NOTIMPL; }
HRESULT SiteInPlace::OnUIDeactivate(BOOL) { return S_OK; }
HRESULT SiteInPlace::OnInPlaceDeactivate() { return S_OK; }
HRESULT SiteInPlace::DiscardUndoState() { return E_NOTIMPL; }
HRESULT SiteInPlace::DeactivateAndUndo() { return E_NOTIMPL; }
// The dialog decides the control's size (it fills the client area).
HRESULT SiteInPlace::OnPosRectChange(LPCRECT) { return S_OK; }

// IOleInPlaceFrame
HRESULT SiteFrame::GetWindow(HWND* window) { return DialogWindow(site_, window); }
HRESULT SiteFrame::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }
HRESULT SiteFrame::GetBorder(LPRECT) { return INPLACE_E_NOTOOLSPACE; }
HRESULT SiteFrame::RequestBorderSpace(LPCBORDERWIDTHS) { return INPLACE_E_NOTOOLSPACE; }
HRESULT SiteFrame::SetBorderSpace(LPCBORDERWIDTHS) { return INPLACE_E_NOTOOLSPACE; }
HRESULT SiteFrame::SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) { return S_OK; }
HRESULT SiteFrame::InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) { return S_OK; }
HRESULT SiteFrame::SetMenu(HMENU, HOLEMENU, HWND) { return S_OK; }
HRESULT SiteFrame::RemoveMenus(HMENU) { return S_OK; }
HRESULT SiteFrame::SetStatusText(LPCOLESTR) { return S_OK; }
HRESULT SiteFrame::EnableModeless(BOOL) { return S_OK; }
HRESULT SiteFrame::TranslateAccelerator(LPMSG, WORD) { return S_FALSE; }

// IDocHostUIHandler: the hooks go to the dialog; the rest keeps the
// browser's defaults (its own UI, drop target, addresses and data).
HRESULT SiteDocHost::ShowContextMenu(DWORD id, POINT* point, IUnknown* target, IDispatch* object) {
  CDHtmlDialog* dialog = site_.Dialog();
  // S_FALSE lets the browser show its own menu.
  return dialog ? dialog->ShowContextMenu(id, point, target, object) : S_FALSE;
}

HRESULT SiteDocHost::GetHostInfo(DOCHOSTUIINFO* info) {
  if (!info) return E_POINTER;
  CDHtmlDialog* dialog = site_.Dialog();
  return dialog ? dialog->GetHostInfo(info) : E_FAIL;
}

HRESULT SiteDocHost::ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                            IOleInPlaceUIWindow*) {
  return S_OK;
}
HRESULT SiteDocHost::HideUI() { return S_OK; }
HRESULT SiteDocHost::UpdateUI() { return S_OK; }
HRESULT SiteDocHost::EnableModeless(BOOL) { return S_OK; }
HRESULT SiteDocHost::OnDocWindowActivate(BOOL) { return S_OK; }
HRESULT SiteDocHost::OnFrameWindowActivate(BOOL) { return S_OK; }
HRESULT SiteDocHost::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) { return S_OK; }

HRESULT SiteDocHost::TranslateAccelerator(LPMSG msg, const GUID* group, DWORD command) {
  CDHtmlDialog* dialog = site_.Dialog();
  // S_FALSE means the key was not used here, so the browser handles it itself.
  return dialog && msg ? dialog->TranslateAccelerator(msg, group, command) : S_FALSE;
}

HRESULT SiteDocHost::GetOptionKeyPath(LPOLESTR* key, DWORD) { return NoObject(key, E_NOTIMPL); }
HRESULT SiteDocHost::GetDropTarget(IDropTarget*, IDropTarget** replacement) {
  return NoObject(replacement, E_NOTIMPL);
}

HRESULT SiteDocHost::GetExternal(IDispatch** external) {
  if (!external) return E_POINTER;
  CDHtmlDialog* dialog = site_.Dialog();
  // Supplies the object that script sees as window.external; without a dialog there is none.
  return dialog ? dialog->GetExternal(external) : NoObject(external, S_FALSE);
}

HRESULT SiteDocHost::TranslateUrl(DWORD, LPWSTR, LPWSTR* translated) { return NoObject(translated, S_FALSE); }
HRESULT SiteDocHost::FilterDataObject(IDataObject*, IDataObject** replacement) {
  return NoObject(replacement, S_FALSE);
}

// DWebBrowserEvents2
HRESULT SiteEvents::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}
HRESULT SiteEvents::GetTypeInfo(UINT, LCID, ITypeInfo** info) { return NoObject(info, E_NOTIMPL); }
HRESULT SiteEvents::GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) {
  for (UINT i = 0; ids && i < count; ++i) ids[i] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

HRESULT SiteEvents::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
  using Handler = void (CDHtmlDialog::*)(IDispatch*, const std::string&);
  // The three navigation events differ only in method and argument count; picking both here leaves
  // one path for unpacking and errors.
  Handler handler = nullptr;
  UINT count = 0;
  switch (id) {
    case DISPID_BEFORENAVIGATE2:
      handler = &CDHtmlDialog::BrowserBeforeNavigate;
      // Of the seven arguments only the first two are read; the Cancel flag, the last, is left as
      // it came.
      count = 7;
      break;
    case DISPID_NAVIGATECOMPLETE2:
      handler = &CDHtmlDialog::BrowserNavigateComplete;
      count = 2;
      break;
    case DISPID_DOCUMENTCOMPLETE:
      handler = &CDHtmlDialog::BrowserDocumentComplete;
      count = 2;
      break;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
  CDHtmlDialog* dialog = site_.Dialog();
  IDispatch* frame = nullptr;
  try {
    std::string url;
    // Arguments are checked before the dialog is tested, so a malformed event fails after Detach
    // too; a well-formed one is then ignored with S_OK.
    if (!params || !ReadNavigation(*params, count, frame, url)) return DISP_E_BADVARTYPE;
    if (dialog) (dialog->*handler)(frame, url);
    return S_OK;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// The pointer is not owned: the dialog must call Detach before it goes.
BrowserSite::BrowserSite(CDHtmlDialog& dialog) : dialog_(&dialog) {}

HRESULT BrowserSite::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  // Each interface derives from IUnknown by single inheritance, so this pointer has the same
  // address as the interface asked for and can be stored as it is.
  IUnknown* part = nullptr;
  // IUnknown is the site itself whichever part was asked, as COM's identity rule demands: two
  // pointers belong to one object when their IUnknown pointers match.
  if (iid == IID_IUnknown) {
    part = static_cast<IUnknown*>(this);
  } else if (iid == IID_IOleClientSite) {
    part = &client_;
  } else if (iid == IID_IOleWindow || iid == IID_IOleInPlaceSite) {
    // Both in-place interfaces derive from IOleWindow; this part answers for it, and either would
    // report the same window.
    part = &inPlace_;
  } else if (iid == IID_IOleInPlaceUIWindow || iid == IID_IOleInPlaceFrame) {
    part = &frame_;
  } else if (iid == IID_IDocHostUIHandler) {
    part = &docHost_;
  } else if (iid == IID_IDispatch || iid == DIID_DWebBrowserEvents2) {
    part = &events_;
  }
  *object = part;
  if (!part) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG BrowserSite::AddRef() { return static_cast<ULONG>(::InterlockedIncrement(&references_)); }

ULONG BrowserSite::Release() {
  // The count is kept in a local because the members are gone after the delete.
  const LONG left = ::InterlockedDecrement(&references_);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

}  // namespace winlib
