#include "ui/png_image.h"

#include <objbase.h>

#include <cstring>

#include "winlib/handle.h"

namespace {

// A stream over a copy of the resource's bytes. GDI+ reads an image's pixels
// from its stream for as long as the image lives, so the stream owns its
// memory block and the image holds the last reference.
winlib::UniqueCom<IStream> StreamOfResource(HMODULE module, UINT id) {
  HRSRC found = ::FindResourceA(module, MAKEINTRESOURCEA(id), "PNG");
  if (!found) return {};
  const DWORD size = ::SizeofResource(module, found);
  const void* bytes = ::LockResource(::LoadResource(module, found));
  if (!bytes || size == 0) return {};
  winlib::UniqueGlobalMemory block(::GlobalAlloc(GMEM_FIXED, size));
  if (!block) return {};
  std::memcpy(block.get(), bytes, size);
  IStream* stream = nullptr;
  if (FAILED(::CreateStreamOnHGlobal(block.get(), TRUE, &stream))) return {};
  block.release();  // the stream frees it with its last reference
  return winlib::UniqueCom<IStream>(stream);
}

}  // namespace

std::unique_ptr<Gdiplus::Image> ImageFromPngResource(HMODULE module, UINT id) {
  if (!module) module = ::GetModuleHandleA(nullptr);
  // The image takes its own reference to the stream.
  const winlib::UniqueCom<IStream> stream = StreamOfResource(module, id);
  return std::make_unique<Gdiplus::Image>(stream.get());
}
