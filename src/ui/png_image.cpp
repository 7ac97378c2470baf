#include "ui/png_image.h"

#include <objbase.h>

#include <cstring>

namespace {

// A stream over a copy of the resource's bytes. GDI+ reads an image's pixels
// from its stream for as long as the image lives, so the stream owns its
// memory block and the image holds the last reference.
IStream* StreamOfResource(HMODULE module, UINT id) {
  HRSRC found = ::FindResourceA(module, MAKEINTRESOURCEA(id), "PNG");
  if (!found) return nullptr;
  const DWORD size = ::SizeofResource(module, found);
  const void* bytes = ::LockResource(::LoadResource(module, found));
  if (!bytes || size == 0) return nullptr;
  HGLOBAL block = ::GlobalAlloc(GMEM_FIXED, size);
  if (!block) return nullptr;
  std::memcpy(block, bytes, size);
  IStream* stream = nullptr;
  if (FAILED(::CreateStreamOnHGlobal(block, TRUE, &stream))) {
    ::GlobalFree(block);
    return nullptr;
  }
  return stream;
}

}  // namespace

std::unique_ptr<Gdiplus::Image> ImageFromPngResource(HMODULE module, UINT id) {
  if (!module) module = ::GetModuleHandleA(nullptr);
  IStream* stream = StreamOfResource(module, id);
  auto image = std::make_unique<Gdiplus::Image>(stream);
  if (stream) stream->Release();
  return image;
}
