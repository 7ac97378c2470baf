// The page's side of an HTML dialog, played by the tests: under Wine the
// browser control exists but no engine renders pages. Everything goes
// through the COM paths the real page and browser use, starting from the
// dialog's browser control: script calls on window.external (the external
// dispatch that the client site's document host hands out), the document
// host's hooks, and navigation events raised on every sink advised on the
// browser's DWebBrowserEvents2 connection point.
//
// Wine's enumerator of those sinks hands them out without a reference
// (Windows' adds one), so the sinks it yields are used and not released.
#pragma once

#include <windows.h>
#include <exdisp.h>
#include <mshtmhst.h>

#include <string>
#include <vector>

#include "winlib/handle.h"

namespace testing_support {

// An argument as script passes it: text (VT_BSTR), a whole number (VT_I4,
// as script engines pass small numbers) or a fraction (VT_R8).
struct ScriptValue {
  VARTYPE type;
  std::string text;
  double number;
};
ScriptValue Text(const std::string& text);
ScriptValue Int(int value);
ScriptValue Real(double value);

class PageSide {
 public:
  explicit PageSide(IWebBrowser2* browser);

  // The browser's client site answers as the document host.
  bool HasHost() const { return static_cast<bool>(docHost_); }
  IDocHostUIHandler* DocHost() const { return docHost_.get(); }

  // window.external, as the browser asks the host for it; null when refused.
  winlib::UniqueCom<IDispatch> External() const;
  // window.external.<name>(arguments...), by name as script calls it.
  HRESULT Call(const std::string& name, const std::vector<ScriptValue>& arguments = {}) const;
  // The same on a dispatch kept from before.
  static HRESULT CallOn(IDispatch* external, const std::string& name, const std::vector<ScriptValue>& arguments);

  // The navigation events of a frame (null: the page itself, whose frame is
  // the browser), with the browser's argument types.
  void BeforeNavigate(const std::string& url, IDispatch* frame = nullptr) const;
  void NavigateComplete(const std::string& url, IDispatch* frame = nullptr) const;
  void DocumentComplete(const std::string& url, IDispatch* frame = nullptr) const;

  // The sinks advised on the browser's navigation events.
  size_t EventSinkCount() const;

  // The browser's IDocHostUIHandler::TranslateAccelerator for a key message.
  HRESULT TranslateKey(UINT message, WPARAM key) const;

 private:
  void Raise(DISPID event, std::vector<VARIANT>& arguments) const;

  winlib::UniqueCom<IWebBrowser2> browser_;
  winlib::UniqueCom<IConnectionPoint> events_;
  winlib::UniqueCom<IDocHostUIHandler> docHost_;
};

}  // namespace testing_support
