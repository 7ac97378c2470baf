// The HTML dialog's own dispatch object: its dispatch map as an IDispatch,
// which the dialog hands to its pages as window.external. Names are found
// without regard to ASCII case, as IDispatch names are; a call converts the
// script's arguments and runs the dialog's method. After Detach (the dialog
// is gone) names are still found but calls fail with CO_E_OBJNOTCONNECTED.
#pragma once

#include "winlib/com_object.h"
#include "winlib/script_maps.h"

namespace winlib {

class DialogDispatch : public DispatchObject {
 public:
  DialogDispatch(CDHtmlDialog& dialog, MapTable<DispatchEntry> map);

  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                          DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

  void Detach() { dialog_ = nullptr; }

 private:
  CDHtmlDialog* dialog_;
  const MapTable<DispatchEntry> map_;
};

}  // namespace winlib
