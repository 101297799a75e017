#include "app/win32/png_picture_win32.h"

#include <objbase.h>
#include <wincodec.h>

#include <cstdint>
#include <utility>

namespace corvane::win32 {
namespace {

// The largest picture side decoded: far beyond the window's own pictures, and small enough that a
// row's length and the whole size stay within what the imaging component counts in.
constexpr UINT kMaxPictureSide = 16384;

// A COM interface released when it goes out of scope.
template <typename Interface>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (pointer_ != nullptr) pointer_->Release();
  }

  Interface* get() const { return pointer_; }
  Interface* operator->() const { return pointer_; }
  // Where a creating call stores the new interface; the reference must be empty.
  Interface** put() { return &pointer_; }

 private:
  Interface* pointer_ = nullptr;
};

}  // namespace

std::span<const std::uint8_t> PngResource(HMODULE module, const char* name) {
  const HRSRC found = ::FindResourceA(module, name, kPngResourceType);
  if (found == nullptr) return {};
  const HGLOBAL loaded = ::LoadResource(module, found);
  const void* data = loaded == nullptr ? nullptr : ::LockResource(loaded);
  if (data == nullptr) return {};
  return {static_cast<const std::uint8_t*>(data), ::SizeofResource(module, found)};
}

PngDecoder::PngDecoder() {
  const HRESULT joined =
      ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // S_FALSE (the thread was in an apartment already) counts once more too, and is undone alike.
  uninitialize_ = SUCCEEDED(joined);
  // A thread that some other part of the program put into the multithreaded apartment can still
  // make the factory there.
  if (FAILED(joined) && joined != RPC_E_CHANGED_MODE) return;
  // The first imaging factory, which Windows 7 has too; loaded from the system folder by its class.
  IWICImagingFactory* factory = nullptr;
  if (SUCCEEDED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_PPV_ARGS(&factory)))) {
    factory_ = factory;
  }
}

PngDecoder::~PngDecoder() {
  if (factory_ != nullptr) factory_->Release();
  if (uninitialize_) ::CoUninitialize();
}

Bitmap PngDecoder::Decode(std::span<const std::uint8_t> png) const {
  if (factory_ == nullptr || png.empty() || png.size() > MAXDWORD) return {};
  ComRef<IWICStream> stream;
  if (FAILED(factory_->CreateStream(stream.put()))) return {};
  // The stream reads the resource in place; it takes a writable pointer but never writes.
  if (FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(png.data()),
                                          static_cast<DWORD>(png.size())))) {
    return {};
  }
  // Only the PNG decoder is asked: the resources are PNG files, and nothing else is read as one.
  ComRef<IWICBitmapDecoder> decoder;
  if (FAILED(factory_->CreateDecoder(GUID_ContainerFormatPng, nullptr, decoder.put())) ||
      FAILED(decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand))) {
    return {};
  }
  ComRef<IWICBitmapFrameDecode> frame;
  if (FAILED(decoder->GetFrame(0, frame.put()))) return {};
  ComRef<IWICFormatConverter> converter;
  if (FAILED(factory_->CreateFormatConverter(converter.put())) ||
      FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat24bppBGR,
                                   WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom))) {
    return {};
  }
  UINT width = 0;
  UINT height = 0;
  if (FAILED(converter->GetSize(&width, &height)) || width == 0 || height == 0 ||
      width > kMaxPictureSide || height > kMaxPictureSide) {
    return {};
  }

  // Rows of a DIB begin on 4-byte boundaries; top-down, in the order the converter gives them.
  const UINT stride = (width * 3 + 3) & ~3u;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = static_cast<LONG>(width);
  info.bmiHeader.biHeight = -static_cast<LONG>(height);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  Bitmap bitmap(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bitmap || bits == nullptr) return {};
  if (FAILED(converter->CopyPixels(nullptr, stride, stride * height, static_cast<BYTE*>(bits)))) {
    return {};
  }
  return bitmap;
}

}  // namespace corvane::win32
