/*
 * Connects page elements to the dialog's handlers through late-bound COM. Connect looks up each
 * distinct element id once, advises an ElementEventSink on the element found and keeps sink and
 * advice together in connections_. When an event fires, the sink's Invoke scans the whole map for
 * entries with its element id and the event's DISPID and calls their handlers. Disconnect undoes
 * all this and is also the first step of Connect, so one object serves one document at a time.
 */
#include "winlib/element_events.h"

#include <cstring>
#include <utility>

#include "winlib/com_text.h"

namespace winlib {
namespace {

// DIID_HTMLElementEvents2, which the toolchain's uuid library lacks.
constexpr IID kHtmlElementEvents2 = {0x3050f60f, 0x98b5, 0x11cf, {0xbb, 0x82, 0x00, 0xaa, 0x00, 0xbd, 0xce, 0x0b}};

}  // namespace

// The sink of one element: runs the map's entries for that element id.
class ElementEventSink : public DispatchObject {
 public:
  // The id pointer is kept, not copied, so the map's strings must outlive the sink.
  ElementEventSink(CDHtmlDialog& dialog, MapTable<ElementEventEntry> map, const char* elementId)
      : DispatchObject(kHtmlElementEvents2), dialog_(&dialog), map_(map), elementId_(elementId) {}

  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                   UINT*) override {
    if (result) ::VariantInit(result);
    HRESULT hr = DISP_E_MEMBERNOTFOUND;
    try {
      for (const ElementEventEntry& entry : map_) {
        // Checked on each pass, because a handler may lead to Disconnect, which clears the pointer
        // in mid-loop. When several entries match, the last handler's result is returned.
        if (!dialog_) break;
        if (entry.event == id && std::strcmp(entry.elementId, elementId_) == 0) hr = entry.handler(*dialog_);
      }
    } catch (...) {
      hr = E_UNEXPECTED;
    }
    return hr;
  }

  void Detach() { dialog_ = nullptr; }

 private:
  CDHtmlDialog* dialog_;
  const MapTable<ElementEventEntry> map_;
  const char* const elementId_;
};

namespace {

// document.getElementById(id), late-bound: null when the document has no
// such element or no such method.
UniqueCom<IDispatch> ElementById(IDispatch* document, const char* id) {
  OLECHAR name[] = L"getElementById";
  LPOLESTR names[] = {name};
  DISPID method = DISPID_UNKNOWN;
  if (FAILED(document->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &method))) return {};
  UniqueBstr idText = AnsiToBstr(id);
  // A plain VARIANT, since idText already owns the BSTR; a UniqueVariant would free it a second
  // time.
  VARIANT argument;
  ::VariantInit(&argument);
  V_VT(&argument) = VT_BSTR;
  V_BSTR(&argument) = idText.get();
  DISPPARAMS params = {&argument, nullptr, 1, 0};
  UniqueVariant element;
  if (FAILED(document->Invoke(method, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, element.get(),
                              nullptr, nullptr)) ||
      V_VT(&*element) != VT_DISPATCH || !V_DISPATCH(&*element)) {
    return {};
  }
  IDispatch* found = V_DISPATCH(&*element);
  // The variant releases its own reference on return, so the caller needs one more.
  found->AddRef();
  return UniqueCom<IDispatch>(found);
}

// Entries are compared by address to find where to stop, so the entry must lie in this very table.
// For ids a, b, a the third entry gives true and Connect skips it.
bool NamedBefore(MapTable<ElementEventEntry> map, const ElementEventEntry& entry) {
  for (const ElementEventEntry& earlier : map) {
    if (&earlier == &entry) return false;
    if (std::strcmp(earlier.elementId, entry.elementId) == 0) return true;
  }
  return false;
}

}  // namespace

ElementEventConnections::ElementEventConnections() = default;

ElementEventConnections::~ElementEventConnections() { Disconnect(); }

void ElementEventConnections::Connect(IDispatch* document, MapTable<ElementEventEntry> map, CDHtmlDialog& dialog) {
  Disconnect();
  if (!document) return;
  for (const ElementEventEntry& entry : map) {
    if (NamedBefore(map, entry)) continue;  // one sink serves all events of an element
    UniqueCom<IDispatch> element = ElementById(document, entry.elementId);
    if (!element) continue;
    Connection connection;
    connection.sink.reset(new ElementEventSink(dialog, map, entry.elementId));
    if (FAILED(connection.advice.Advise(element.get(), kHtmlElementEvents2, connection.sink.get()))) continue;
    connections_.push_back(std::move(connection));
  }
}

void ElementEventConnections::Disconnect() {
  for (Connection& connection : connections_) {
    // Unadvise comes first, to stop new events; Detach then covers a sink that the element still
    // holds a reference to.
    connection.advice.Reset();
    connection.sink.get()->Detach();
  }
  connections_.clear();
}

}  // namespace winlib
