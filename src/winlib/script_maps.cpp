/*
 * Converts one script argument to the C++ type a bound method takes; both overloads pick it
 * through Argument and pass their result through Checked.
 */
#include "winlib/script_maps.h"

#include "winlib/com_text.h"

namespace winlib {
namespace script_maps {
namespace {

// The index must be below cArgs, which Invoke's count check ensures; with three arguments, index 0
// reads rgvarg[2].
const VARIANT& Argument(const DISPPARAMS& params, UINT index) { return params.rgvarg[params.cArgs - 1 - index]; }

HRESULT Checked(HRESULT hr, const DISPPARAMS& params, UINT index, UINT* argError) {
  // Reports the position in rgvarg, not the one in call order.
  if (FAILED(hr) && argError) *argError = params.cArgs - 1 - index;
  return hr;
}

}  // namespace

HRESULT ReadArgument(const DISPPARAMS& params, UINT index, std::string& value, UINT* argError) {
  return Checked(VariantToAnsi(Argument(params, index), value), params, index, argError);
}

HRESULT ReadArgument(const DISPPARAMS& params, UINT index, short& value, UINT* argError) {
  UniqueVariant converted;
  const HRESULT hr = ::VariantChangeType(converted.get(), const_cast<VARIANT*>(&Argument(params, index)), 0, VT_I2);
  if (SUCCEEDED(hr)) value = V_I2(&*converted);
  return Checked(hr, params, index, argError);
}

}  // namespace script_maps
}  // namespace winlib
