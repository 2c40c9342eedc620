// The alpha channel of TLMBitmap: a separate lm8g bitmap of the same size
// (255 opaque), or the fourth bytes of lm32RGB pixels.
#include <algorithm>
#include <cstring>

#include "imaging/buffer/lmbitmap.h"

// Keeps an image's opacity in one of two places and moves it between them: a separate lm8g bitmap
// owned by the image, or the fourth byte of lm32RGB pixels. AlphaChannel first has
// SetAlphaLocation bring the values into the separate form, then has EnsureAlphaChannel create an
// opaque channel if there is still none. SyncFull scans the pixels and stores the answer in fFull,
// which lets HasAlphaChannel drop a channel that is opaque throughout. An alpha bitmap is marked
// with fIsAlpha, and that mark stops it from getting a channel of its own.
void TLMBitmap::EnsureAlphaChannel() {
  if (fIsAlpha || fAlphaChannel) return;
  // The channel follows its owner's storage threshold.
  auto a = std::make_unique<TLMBitmap>();
  a->fIsAlpha = true;
  a->fLocation = fLocation == lmTBitmap ? lmMemory : fLocation;
  a->fMinFileSize = fMinFileSize;
  a->Allocate(fWidth, fHeight, lm8g, 255);
  a->fFull = true;
  a->fModified = false;
  fAlphaChannel = std::move(a);
}

TLMBitmap* TLMBitmap::AlphaChannel() {
  if (fIsAlpha) return nullptr;  // an alpha channel has none of its own
  SetAlphaLocation(iaAlphaChannel);
  EnsureAlphaChannel();
  return fAlphaChannel.get();
}

bool TLMBitmap::HasAlphaChannel(bool Validate) {
  // With Validate set, a channel holding nothing but 255 is destroyed, so a pointer obtained
  // earlier from AlphaChannel must not be used after this call.
  if (Validate && fAlphaChannel && fAlphaChannel->SyncFull()) fAlphaChannel.reset();
  return fAlphaChannel != nullptr;
}

void TLMBitmap::RemoveAlphaChannel(bool Merge, TColor BackgroundColor) {
  if (!fAlphaChannel) return;
  // Blending is done for lm24RGB only; with another format the channel is dropped and the pixels
  // stay as they are.
  if (Merge && fPixelFormat == lm24RGB && !IsEmpty()) {
    TLMBitmap* a = fAlphaChannel.get();
    if (a->Width() != fWidth || a->Height() != fHeight) {
      // Bring the channel to the image's size by nearest sampling.
      auto fitted = CreateAsAlphaChannel(fWidth, fHeight, lmMemory);
      // An image 6 wide with a channel 3 wide reads column 5 from 5 * 3 / 6 = 2. An empty channel
      // counts as opaque.
      for (int32_t y = 0; y < fHeight; ++y)
        for (int32_t x = 0; x < fWidth; ++x)
          fitted->SetPixels_lm8(
              x, y,
              a->IsEmpty()
                  ? 255
                  : a->Pixels_lm8(static_cast<int32_t>(int64_t(x) * a->Width() / fWidth),
                                  static_cast<int32_t>(int64_t(y) * a->Height() / fHeight)));
      fAlphaChannel = std::move(fitted);
      a = fAlphaChannel.get();
    }
    const TRGB bg = TColor2TRGB(LMColorToRGB(BackgroundColor));
    std::vector<uint8_t> arow(static_cast<size_t>(fWidth));
    for (int32_t y = 0; y < fHeight; ++y) {
      std::memcpy(arow.data(), a->Scanline(y), arow.size());
      uint8_t* p = GetRow(y);
      for (int32_t x = 0; x < fWidth; ++x, p += 3) {
        const int32_t al = arow[static_cast<size_t>(x)];
        // bg + floor((in - bg) * a * 1024 / 262144)
        p[0] = static_cast<uint8_t>(bg.b + (((p[0] - bg.b) * al * 1024) >> 18));
        p[1] = static_cast<uint8_t>(bg.g + (((p[1] - bg.g) * al * 1024) >> 18));
        p[2] = static_cast<uint8_t>(bg.r + (((p[2] - bg.r) * al * 1024) >> 18));
      }
      FreeRow(y);
    }
  }
  fAlphaChannel.reset();
  Changed();
}

void TLMBitmap::ReplaceAlphaChannel(std::unique_ptr<TLMBitmap> bitmap) {
  if (fIsAlpha) return;
  if (bitmap) {
    // The mark and the reset keep channels from nesting. A null bitmap simply removes the present
    // channel.
    bitmap->fIsAlpha = true;
    bitmap->fAlphaChannel.reset();
  }
  fAlphaChannel = std::move(bitmap);
}

std::unique_ptr<TLMBitmap> TLMBitmap::DetachAlphaChannel(bool CreateIfNotExists) {
  if (CreateIfNotExists) EnsureAlphaChannel();
  // Ownership passes to the caller and this image is left without a channel. The result is null if
  // there was none and none was created.
  return std::move(fAlphaChannel);
}

bool TLMBitmap::SyncFull() {
  if (IsEmpty()) {
    fFull = false;
    return false;
  }
  // Counts the bytes that hold pixels, without alignment padding: 10 pixels of 1 bit need (10 + 7)
  // / 8 = 2 bytes.
  const int64_t bytes = (int64_t(fWidth) * fBitCount + 7) / 8;
  bool full = true;
  for (int32_t y = 0; y < fHeight && full; ++y) {
    const uint8_t* row = static_cast<const TLMBitmap*>(this)->GetRow(y);
    if (!row) {
      full = false;
      break;
    }
    // lm1g rows end in padding bits that belong to no pixel.
    int64_t whole = fBitCount == 1 ? fWidth / 8 : bytes;
    for (int64_t i = 0; i < whole; ++i)
      if (row[i] != 255) {
        full = false;
        break;
      }
    if (full && fBitCount == 1 && (fWidth & 7)) {
      // At a width of 10, two pixels fall into the last byte, so the mask is 0xC0 and its lower
      // six bits are ignored.
      uint8_t mask = static_cast<uint8_t>(0xFF << (8 - (fWidth & 7)));
      if ((row[whole] & mask) != mask) full = false;
    }
    FreeRow(y);
  }
  fFull = full;
  return full;
}

void TLMBitmap::SetAlphaLocation(TLMAlphaLocation v) {
  if (v == fAlphaLocation) return;
  // No pixel values have to move here, so recording the choice is enough.
  if (fIsAlpha || IsEmpty()) {
    fAlphaLocation = v;
    return;
  }
  if (v == iaRGBA) {
    SetPixelFormat(lm32RGB);
    fAlphaLocation = iaRGBA;
    for (int32_t y = 0; y < fHeight; ++y) {
      uint8_t* p = GetRow(y);
      const uint8_t* a = fAlphaChannel ? fAlphaChannel->Scanline(y) : nullptr;
      for (int32_t x = 0; x < fWidth; ++x) p[int64_t(x) * 4 + 3] = a ? a[x] : 255;
      FreeRow(y);
    }
    // The channel can go only now, since the loop above reads its rows.
    fAlphaChannel.reset();
  } else {
    fAlphaLocation = iaAlphaChannel;
    if (fPixelFormat == lm32RGB) {
      // EnsureAlphaChannel returns early if a channel exists, so the old one is removed first to
      // get a new one of the image's present size.
      fAlphaChannel.reset();
      EnsureAlphaChannel();
      for (int32_t y = 0; y < fHeight; ++y) {
        const uint8_t* p = static_cast<const TLMBitmap*>(this)->GetRow(y);
        uint8_t* a = fAlphaChannel->Scanline(y);
        for (int32_t x = 0; x < fWidth; ++x) a[x] = p[int64_t(x) * 4 + 3];
        FreeRow(y);
      }
      // EnsureAlphaChannel marked the channel as full, but its rows have been overwritten since,
      // so the flag is worked out again.
      fAlphaChannel->SyncFull();
    }
  }
}
