/*
 * Both text conversions measure first and convert second, since the length in UTF-16 units can
 * differ from the length in bytes; VariantToAnsi has OLE make a temporary BSTR and passes that to
 * BstrToAnsi.
 */
#include "winlib/com_text.h"

namespace winlib {

UniqueBstr AnsiToBstr(std::string_view text) {
  const int size = static_cast<int>(text.size());
  // Empty text skips both calls, because MultiByteToWideChar fails on a zero length, and still
  // yields an allocated, empty BSTR rather than null.
  const int count = size ? ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0) : 0;
  UniqueBstr wide(::SysAllocStringLen(nullptr, static_cast<UINT>(count)));
  if (wide && count) ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.get(), count);
  return wide;
}

std::string BstrToAnsi(BSTR text) {
  const int length = static_cast<int>(::SysStringLen(text));
  if (!length) return {};
  const int count = ::WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(count), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text, length, &narrow[0], count, nullptr, nullptr);
  return narrow;
}

HRESULT VariantToAnsi(const VARIANT& value, std::string& text) {
  UniqueVariant converted;
  const HRESULT hr = ::VariantChangeType(converted.get(), const_cast<VARIANT*>(&value), 0, VT_BSTR);
  if (SUCCEEDED(hr)) text = BstrToAnsi(V_BSTR(&*converted));
  return hr;
}

}  // namespace winlib
