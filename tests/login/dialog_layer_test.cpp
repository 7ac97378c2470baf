// The class layer's dialog and HTML dialog pieces that the login dialogs
// stand on: the modal loop (idle kicks, the pre-translation walk, the
// owner, WM_QUIT) and the element event map against a document of the
// test's own (no engine renders one under Wine).
#include "login_fixture.h"  // first: winsock2.h before windows.h

#include <ocidl.h>

#include <map>
#include <string>

#include "res/resource.h"
#include "winlib/com_text.h"
#include "winlib/element_events.h"

namespace {

using testing_support::LoginDialogTest;

// Template 137 is a pop-up dialog without controls.
class CountingDialog : public winlib::CDialog {
 public:
  CountingDialog() : CDialog(IDD_LOGIN) {}
  int kicks = 0;
  std::vector<std::string> translated;

 protected:
  BOOL PreTranslateMessage(MSG* msg) override {
    if (msg->message == WM_APP) translated.push_back("dialog");
    return CDialog::PreTranslateMessage(msg);
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == winlib::kKickIdle) ++kicks;
    return CDialog::WindowProc(message, wParam, lParam);
  }
};

// A control inside the dialog that takes the message it is posted.
class SwallowingChild : public winlib::CWnd {
 public:
  explicit SwallowingChild(std::vector<std::string>& translated) : translated_(translated) {}
  BOOL PreTranslateMessage(MSG* msg) override {
    if (msg->message != WM_APP) return FALSE;
    translated_.push_back("child");
    return msg->wParam == 1;
  }

 private:
  std::vector<std::string>& translated_;
};

using DialogLoop = LoginDialogTest;

TEST_F(DialogLoop, KicksIdleAndWalksFromTheTargetUpToTheDialog) {
  CountingDialog dialog;
  SwallowingChild child(dialog.translated);
  testing_support::MessageRecorder* recorder = nullptr;
  int kicksBefore = 0;
  const INT_PTR result = RunModal(
      dialog,
      {[&] {
         ASSERT_TRUE(child.CreateEx(0, "STATIC", "", WS_CHILD, 0, 0, 10, 10, dialog.GetSafeHwnd(), nullptr));
         recorder = new testing_support::MessageRecorder(child.GetSafeHwnd());
         // Taken by the child: the dialog never sees it, nor the window.
         ::PostMessageA(child.GetSafeHwnd(), WM_APP, 1, 0);
         // Passed on by the child: the dialog sees it next, then the window.
         ::PostMessageA(child.GetSafeHwnd(), WM_APP, 2, 0);
         kicksBefore = dialog.kicks;
         // A thread message (as the HTTP manager's wake-up) ends in an idle kick.
         ::PostThreadMessageA(::GetCurrentThreadId(), WM_NULL, 0, 0);
       },
       [&] {
         EXPECT_TRUE(::IsWindowVisible(dialog.GetSafeHwnd())) << "shown at the first idle time";
         EXPECT_EQ(dialog.translated, (std::vector<std::string>{"child", "child", "dialog"}));
         EXPECT_FALSE(recorder->Saw(WM_APP, 1));
         EXPECT_TRUE(recorder->Saw(WM_APP, 2));
         EXPECT_GT(dialog.kicks, kicksBefore);
         dialog.EndDialog(42);
       }});
  delete recorder;
  EXPECT_EQ(result, 42);
  EXPECT_EQ(dialog.GetSafeHwnd(), nullptr) << "the window goes with the loop";
}

TEST_F(DialogLoop, TheOwnerIsDisabledWhileItRuns) {
  winlib::CWnd owner;
  ASSERT_TRUE(owner.CreateEx(0, "STATIC", "owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
  struct Parent : winlib::CDialog {
    explicit Parent(winlib::CWnd* parent) : CDialog(IDD_LOGIN, parent) {}
  } owned(&owner);
  const INT_PTR result = RunModal(owned, {[&] {
                                    EXPECT_FALSE(::IsWindowEnabled(owner.GetSafeHwnd()));
                                    EXPECT_EQ(::GetWindow(owned.GetSafeHwnd(), GW_OWNER), owner.GetSafeHwnd());
                                    ::PostMessageA(owned.GetSafeHwnd(), WM_CLOSE, 0, 0);
                                  }});
  EXPECT_EQ(result, IDCANCEL) << "the close box cancels";
  EXPECT_TRUE(::IsWindowEnabled(owner.GetSafeHwnd()));
  owner.DestroyWindow();
}

TEST_F(DialogLoop, QuitEndsItAndIsPostedAgain) {
  CountingDialog dialog;
  EXPECT_EQ(RunModal(dialog, {[] { ::PostQuitMessage(7); }}), -1);
  MSG msg;
  ASSERT_TRUE(::PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 7u);
}

// COM objects go with their last Release, never by deleting an interface
// pointer, so the interfaces' non-virtual destructors are as they must be.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// A page element with a connection point for its events: keeps the sinks
// advised on it, as the browser's elements do.
class FakeElement : public IDispatch, public IConnectionPointContainer, public IConnectionPoint {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
      *object = static_cast<IDispatch*>(this);
    } else if (iid == IID_IConnectionPointContainer) {
      *object = static_cast<IConnectionPointContainer*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    // HTMLElementEvents2
    const IID events = {0x3050f60f, 0x98b5, 0x11cf, {0xbb, 0x82, 0x00, 0xaa, 0x00, 0xbd, 0xce, 0x0b}};
    if (iid != events) return CONNECT_E_NOCONNECTION;
    *point = this;
    AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
    IDispatch* dispatch = nullptr;
    if (FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) return E_NOINTERFACE;
    sinks[++lastCookie] = dispatch;
    *cookie = lastCookie;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
    auto found = sinks.find(cookie);
    if (found == sinks.end()) return CONNECT_E_NOCONNECTION;
    released.push_back(found->second);
    sinks.erase(found);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

  // Raises an event on the advised sinks; the last result.
  HRESULT Fire(DISPID event) {
    HRESULT hr = E_FAIL;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    for (auto& sink : sinks) hr = sink.second->Invoke(event, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
    return hr;
  }

  ULONG references = 1;
  DWORD lastCookie = 0;
  std::map<DWORD, IDispatch*> sinks;
  std::vector<IDispatch*> released;  // unadvised sinks, still referenced
};

// A document whose script interface has getElementById.
class FakeDocument : public IDispatch {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    *object = (iid == IID_IUnknown || iid == IID_IDispatch) ? this : nullptr;
    return *object ? S_OK : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    if (std::wstring(names[0]) != L"getElementById") return DISP_E_UNKNOWNNAME;
    ids[0] = 7;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                                   UINT*) override {
    if (id != 7 || params->cArgs != 1 || V_VT(&params->rgvarg[0]) != VT_BSTR) return DISP_E_MEMBERNOTFOUND;
    ::VariantInit(result);
    auto found = elements.find(winlib::BstrToAnsi(V_BSTR(&params->rgvarg[0])));
    if (found == elements.end()) {
      V_VT(result) = VT_NULL;
      return S_OK;
    }
    V_VT(result) = VT_DISPATCH;
    V_DISPATCH(result) = static_cast<IDispatch*>(found->second);
    found->second->AddRef();
    return S_OK;
  }

  std::map<std::string, FakeElement*> elements;
};

#pragma GCC diagnostic pop

// An HTML dialog with an element event map, never shown: only its handlers run.
class ClickCounter : public winlib::CDHtmlDialog {
 public:
  ClickCounter() : CDHtmlDialog(IDD_LOGIN) {}
  HRESULT OnFirst() { ++first; return S_OK; }
  HRESULT OnSecond() { ++second; return S_FALSE; }
  int first = 0;
  int second = 0;

  winlib::MapTable<winlib::ElementEventEntry> GetElementEventMap() const override {
    static constexpr winlib::ElementEventEntry kMap[] = {
        winlib::DHtmlEventOnClick<&ClickCounter::OnFirst>("ButtonOK"),
        winlib::DHtmlEventOnClick<&ClickCounter::OnSecond>("ButtonCancel"),
        winlib::DHtmlEventOnClick<&ClickCounter::OnSecond>("Missing"),
    };
    return kMap;
  }
};

TEST(ElementEvents, ClicksReachTheHandlersUntilDisconnected) {
  FakeElement ok, cancel;
  FakeDocument document;
  document.elements = {{"ButtonOK", &ok}, {"ButtonCancel", &cancel}};
  ClickCounter dialog;
  {
    winlib::ElementEventConnections connections;
    connections.Connect(&document, dialog.GetElementEventMap(), dialog);
    EXPECT_EQ(connections.Count(), 2u) << "the missing element is passed over";
    ASSERT_EQ(ok.sinks.size(), 1u);
    ASSERT_EQ(cancel.sinks.size(), 1u);

    EXPECT_EQ(ok.Fire(DISPID_HTMLELEMENTEVENTS2_ONCLICK), S_OK);
    EXPECT_EQ(cancel.Fire(DISPID_HTMLELEMENTEVENTS2_ONCLICK), S_FALSE) << "the handler's result";
    EXPECT_EQ(ok.Fire(DISPID_HTMLELEMENTEVENTS2_ONDBLCLICK), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(dialog.first, 1);
    EXPECT_EQ(dialog.second, 1);

    // A new page: the old page's elements let go of the dialog.
    connections.Connect(&document, dialog.GetElementEventMap(), dialog);
    EXPECT_EQ(ok.released.size(), 1u);
    EXPECT_EQ(ok.sinks.size(), 1u);
  }
  // Gone with the connections: every sink unadvised, and a sink that an
  // element still holds reaches no dialog.
  EXPECT_TRUE(ok.sinks.empty());
  EXPECT_TRUE(cancel.sinks.empty());
  ASSERT_EQ(ok.released.size(), 2u);
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  ok.released.back()->Invoke(DISPID_HTMLELEMENTEVENTS2_ONCLICK, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr,
                             nullptr);
  EXPECT_EQ(dialog.first, 1);
  for (FakeElement* element : {&ok, &cancel}) {
    for (IDispatch* sink : element->released) sink->Release();
  }
  EXPECT_EQ(ok.references, 1u);
  EXPECT_EQ(cancel.references, 1u);
}

}  // namespace
