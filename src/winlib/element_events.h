// The HTML dialog's element event map put to work on one document: a sink
// advised on the HTMLElementEvents2 connection point of every element the
// map names (by id) and the document holds, which runs the map's handler for
// the element's events; elements the document lacks are passed over.
// Disconnect unadvises every sink and detaches it from the dialog, so a
// document that outlives the connection cannot call the dialog.
#pragma once

#include <windows.h>

#include <vector>

#include "winlib/com_object.h"
#include "winlib/script_maps.h"

namespace winlib {

class ElementEventSink;

class ElementEventConnections {
 public:
  ElementEventConnections();
  ~ElementEventConnections();
  ElementEventConnections(const ElementEventConnections&) = delete;
  ElementEventConnections& operator=(const ElementEventConnections&) = delete;

  // Disconnects what was connected before. The elements are found through
  // the document's own dispatch interface (getElementById).
  void Connect(IDispatch* document, MapTable<ElementEventEntry> map, CDHtmlDialog& dialog);
  void Disconnect();
  size_t Count() const { return connections_.size(); }

 private:
  struct Connection {
    UniqueCom<ElementEventSink> sink;
    EventConnection advice;
  };
  std::vector<Connection> connections_;
};

}  // namespace winlib
