/*
 * Escapes both values and sets them into a fixed call with one argument.
 */
#include "core/movie_request.h"

std::string BuildInvokeRequest(std::string_view name, std::string_view text) {
  return "<invoke name=\"" + XmlEscape(name) + "\" returntype=\"xml\"><arguments><string>" + XmlEscape(text) +
         "</string></arguments></invoke>";
}
