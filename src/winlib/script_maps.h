// The two maps of an HTML dialog, after the class library's: the dispatch
// map (names that page script calls on window.external, each bound to a
// method of the dialog with its argument types) and the element event map
// (events of page elements, by element id, bound to handlers of the dialog).
//
//   winlib::MapTable<winlib::DispatchEntry> LoginDlg::GetDispatchMap() const {
//     static constexpr winlib::DispatchEntry kMap[] = {
//         winlib::DispFunction<&LoginDlg::OpenLink>("OpenLink")};
//     return kMap;
//   }
//
// Script arguments come as VARIANTs of whatever type the page used; each is
// converted as the class library does (VariantChangeType) to what the method
// takes: const std::string& (8-bit text in the system code page) or short.
#pragma once

#include <windows.h>
#include <mshtmdid.h>
#include <oleauto.h>
#include <olectl.h>

#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace winlib {

class CDHtmlDialog;

// A view of a static array of map entries.
template <typename Entry>
class MapTable {
 public:
  constexpr MapTable() = default;
  template <size_t N>
  constexpr MapTable(const Entry (&entries)[N]) : begin_(entries), end_(entries + N) {}
  const Entry* begin() const { return begin_; }
  const Entry* end() const { return end_; }

 private:
  const Entry* begin_ = nullptr;
  const Entry* end_ = nullptr;
};

struct DispatchEntry {
  const char* name;  // matched without regard to ASCII case, as IDispatch names are
  HRESULT (*invoke)(CDHtmlDialog& dialog, const DISPPARAMS& params, UINT* argError);
};

struct ElementEventEntry {
  const char* elementId;
  DISPID event;  // of HTMLElementEvents2, e.g. DISPID_HTMLELEMENTEVENTS2_ONCLICK
  HRESULT (*handler)(CDHtmlDialog& dialog);
};

namespace script_maps {

// Script argument `index` (in call order; script passes them last first).
HRESULT ReadArgument(const DISPPARAMS& params, UINT index, std::string& value, UINT* argError);
HRESULT ReadArgument(const DISPPARAMS& params, UINT index, short& value, UINT* argError);

template <typename Method>
struct MethodOf;
template <typename Result, typename Owner_, typename... Args>
struct MethodOf<Result (Owner_::*)(Args...)> {
  using Owner = Owner_;
  using Values = std::tuple<std::decay_t<Args>...>;
  static constexpr UINT kCount = sizeof...(Args);
};

template <auto Method, size_t... Index>
HRESULT Call(CDHtmlDialog& dialog, [[maybe_unused]] const DISPPARAMS& params, [[maybe_unused]] UINT* argError,
             std::index_sequence<Index...>) {
  using M = MethodOf<decltype(Method)>;
  typename M::Values values;
  HRESULT hr = S_OK;
  // In call order; the first argument that cannot be converted ends the call.
  ((hr = SUCCEEDED(hr) ? ReadArgument(params, Index, std::get<Index>(values), argError) : hr), ...);
  if (FAILED(hr)) return hr;
  (static_cast<typename M::Owner&>(dialog).*Method)(std::get<Index>(values)...);
  return S_OK;
}

template <auto Method>
HRESULT Invoke(CDHtmlDialog& dialog, const DISPPARAMS& params, UINT* argError) {
  using M = MethodOf<decltype(Method)>;
  if (params.cNamedArgs != 0) return DISP_E_NONAMEDARGS;
  if (params.cArgs != M::kCount) return DISP_E_BADPARAMCOUNT;
  return Call<Method>(dialog, params, argError, std::make_index_sequence<M::kCount>());
}

template <auto Handler>
HRESULT HandleElementEvent(CDHtmlDialog& dialog) {
  return (static_cast<typename MethodOf<decltype(Handler)>::Owner&>(dialog).*Handler)();
}

}  // namespace script_maps

// A method `void Method(args...)` of the dialog, callable by script as `name`.
template <auto Method>
constexpr DispatchEntry DispFunction(const char* name) {
  return {name, &script_maps::Invoke<Method>};
}

// A click on the element with id `elementId` runs `HRESULT Handler()`.
template <auto Handler>
constexpr ElementEventEntry DHtmlEventOnClick(const char* elementId) {
  return {elementId, DISPID_HTMLELEMENTEVENTS2_ONCLICK, &script_maps::HandleElementEvent<Handler>};
}

}  // namespace winlib
