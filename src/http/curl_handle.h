// Owners of libcurl's handles, in the one RAII family used for every handle.
#pragma once

#include <curl/curl.h>

#include "winlib/handle.h"

namespace http {

struct CurlEasyTraits {
  using Type = CURL*;
  static Type Invalid() { return nullptr; }
  static void Close(Type easy) { curl_easy_cleanup(easy); }
};

struct CurlMultiTraits {
  using Type = CURLM*;
  static Type Invalid() { return nullptr; }
  static void Close(Type multi) { curl_multi_cleanup(multi); }
};

struct CurlSlistTraits {
  using Type = curl_slist*;
  static Type Invalid() { return nullptr; }
  static void Close(Type list) { curl_slist_free_all(list); }
};

using UniqueCurlEasy = winlib::UniqueAny<CurlEasyTraits>;
using UniqueCurlMulti = winlib::UniqueAny<CurlMultiTraits>;
using UniqueCurlSlist = winlib::UniqueAny<CurlSlistTraits>;

}  // namespace http
