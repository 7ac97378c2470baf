// Text at the COM boundary: script and the browser speak UTF-16 (BSTR,
// VARIANT); the launcher's text is 8-bit in the system code page. These are
// the only conversions, made with the ANSI code page.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <string_view>

#include "winlib/handle.h"

namespace winlib {

// A VARIANT cleared with VariantClear when it goes.
class UniqueVariant {
 public:
  UniqueVariant() { ::VariantInit(&value_); }
  ~UniqueVariant() { ::VariantClear(&value_); }
  UniqueVariant(const UniqueVariant&) = delete;
  UniqueVariant& operator=(const UniqueVariant&) = delete;

  VARIANT* get() { return &value_; }
  const VARIANT& operator*() const { return value_; }

 private:
  VARIANT value_;
};

UniqueBstr AnsiToBstr(std::string_view text);
// The whole string, embedded nulls included; empty for a null BSTR.
std::string BstrToAnsi(BSTR text);
// Any value the system can turn into a string (a string by reference too);
// the conversion's error otherwise, with the text left alone.
HRESULT VariantToAnsi(const VARIANT& value, std::string& text);

}  // namespace winlib
