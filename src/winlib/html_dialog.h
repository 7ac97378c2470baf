// The HTML dialog of the class layer, after the class library's CDHtmlDialog:
// a dialog from a template that hosts the system's web browser control,
// fills its client area with it, lets page script call the dialog's dispatch
// map as window.external, receives the browser's navigation events, answers
// the document host's hooks, and connects its element event map to the
// elements of each page the browser shows.
//
// The control is hosted without ATL, after SumatraPDF's HtmlWindow: one
// reference-counted site object (browser_site.h) owns the small classes of
// the interfaces the control calls. The browser, its pages and their script
// may keep the site, the dialog's dispatch object and the element event
// sinks alive after the dialog is gone (a page holds window.external), so
// those objects reach the dialog only through a pointer the dialog clears at
// its teardown: a late call finds no dialog and does nothing.
//
// Teardown, at WM_DESTROY while the window is still valid: the element and
// navigation event sinks are unadvised, the dispatch object is detached, the
// control is deactivated and closed and its client site taken back, then the
// site is detached and released.
//
// Keyboard messages for the page go to the control's TranslateAccelerator
// before the dialog's own keyboard interface, so Tab and Enter work in the
// page's forms (the dialog's modal loop offers them through PreTranslateMessage).
// UI thread only; the dialog needs OLE (OleInitialize) on its thread.
#pragma once

#include <windows.h>
#include <exdisp.h>
#include <mshtmhst.h>

#include <string>

#include "winlib/com_object.h"
#include "winlib/dialog.h"
#include "winlib/element_events.h"
#include "winlib/handle.h"
#include "winlib/script_maps.h"

namespace winlib {

class BrowserSite;
class DialogDispatch;
class SiteDocHost;
class SiteEvents;

class CDHtmlDialog : public CDialog {
 public:
  explicit CDHtmlDialog(UINT templateId, CWnd* parent = nullptr);
  ~CDHtmlDialog() override;

  // The browser control; null before OnInitDialog, after the window is gone,
  // or when it could not be made (BrowserError says why).
  IWebBrowser2* GetBrowser() const { return browser_.get(); }
  // The failing call and its result, "" when the control was made.
  const std::string& BrowserError() const { return browserError_; }
  HRESULT Navigate(const std::string& url);

  // Script exposure, as the class library's: EnableAutomation makes the
  // dialog's dispatch object (its dispatch map), GetIDispatch returns it
  // without an added reference, SetExternalDispatch makes an object
  // window.external of every page the dialog shows.
  void EnableAutomation();
  IDispatch* GetIDispatch() const;
  void SetExternalDispatch(IDispatch* external);

  // The DOCHOSTUIFLAG bits that GetHostInfo gives the browser;
  // DOCHOSTUIFLAG_NO3DBORDER at first.
  void SetHostFlags(DWORD flags) { hostFlags_ = flags; }

  // The document host's hooks (IDocHostUIHandler), which the browser calls
  // through the site and subclasses change. GetHostInfo gives the host
  // flags; ShowContextMenu S_FALSE lets the browser show its menu;
  // TranslateAccelerator S_FALSE lets it act on the key.
  virtual HRESULT GetHostInfo(DOCHOSTUIINFO* info);
  virtual HRESULT ShowContextMenu(DWORD id, POINT* point, IUnknown* target, IDispatch* object);
  virtual HRESULT TranslateAccelerator(MSG* msg, const GUID* group, DWORD command);
  // TRUE lets pages use the external dispatch without the browser's check of
  // its safety for scripting. The class layer has no zone check of its own:
  // an external dispatch not marked safe is never handed to a page.
  virtual BOOL IsExternalDispatchSafe();

 protected:
  // Makes the browser control fill the client area and advises its events.
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // Navigation of the page and of every frame in it; `frame` is the browser
  // object of the frame. The base does nothing.
  virtual void OnBeforeNavigate(IDispatch* frame, const std::string& url);
  virtual void OnNavigateComplete(IDispatch* frame, const std::string& url);
  virtual void OnDocumentComplete(IDispatch* frame, const std::string& url);

  // Both empty in the base.
  virtual MapTable<DispatchEntry> GetDispatchMap() const;
  virtual MapTable<ElementEventEntry> GetElementEventMap() const;

 private:
  // The site's document host and event sink hand over the external dispatch and the events.
  friend class SiteDocHost;
  friend class SiteEvents;

  HRESULT CreateBrowser();
  void DestroyBrowser();
  void FitBrowser(int width, int height);
  bool IsTopLevel(IDispatch* frame) const;
  HRESULT GetExternal(IDispatch** external);
  // From the site's event sink.
  void BrowserBeforeNavigate(IDispatch* frame, const std::string& url);
  void BrowserNavigateComplete(IDispatch* frame, const std::string& url);
  void BrowserDocumentComplete(IDispatch* frame, const std::string& url);

  UniqueCom<BrowserSite> site_;
  UniqueCom<IOleObject> control_;
  UniqueCom<IWebBrowser2> browser_;
  EventConnection browserEvents_;
  ElementEventConnections elementEvents_;
  UniqueCom<DialogDispatch> automation_;
  UniqueCom<IDispatch> external_;
  DWORD hostFlags_ = DOCHOSTUIFLAG_NO3DBORDER;
  std::string browserError_;
};

}  // namespace winlib
