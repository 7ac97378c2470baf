/*
 * Maps script names to entries of the dispatch map by position. GetIDsOfNames gives out the
 * one-based index as DISPID, and Invoke turns it back into an entry, so the table's order must not
 * change while a script holds ids.
 */
#include "winlib/dialog_dispatch.h"

#include <cwctype>

namespace winlib {
namespace {

bool SameName(const wchar_t* script, const char* entry) {
  for (; *script && *entry; ++script, ++entry) {
    // The cast keeps a char above 127 from becoming a negative argument.
    if (std::towlower(*script) != std::towlower(static_cast<unsigned char>(*entry))) return false;
  }
  return *script == 0 && *entry == 0;
}

}  // namespace

DialogDispatch::DialogDispatch(CDHtmlDialog& dialog, MapTable<DispatchEntry> map)
    : DispatchObject(IID_IDispatch), dialog_(&dialog), map_(map) {}

// Only the method's name is looked up; names of arguments are unknown.
HRESULT DialogDispatch::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!names || !ids || count == 0) return E_INVALIDARG;
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  DISPID id = 1;
  for (const DispatchEntry& entry : map_) {
    if (SameName(names[0], entry.name)) {
      // The third entry gets id 3, which Invoke reads at index 2; of two equal names the first
      // wins.
      ids[0] = id;
      return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
    }
    ++id;
  }
  return DISP_E_UNKNOWNNAME;
}

HRESULT DialogDispatch::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO*, UINT* argError) {
  if (!params) return E_INVALIDARG;
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  if (id < 1 || id > map_.end() - map_.begin()) return DISP_E_MEMBERNOTFOUND;
  const DispatchEntry& entry = map_.begin()[id - 1];
  if (result) ::VariantInit(result);
  if (!dialog_) return CO_E_OBJNOTCONNECTED;
  // A C++ exception must not cross the COM call into the script engine.
  try {
    return entry.invoke(*dialog_, *params, argError);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace winlib
