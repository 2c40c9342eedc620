// Size, location and alignment changes of TLMBitmap, canvas resizing and
// moving regions.
#include <algorithm>
#include <cstring>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmparallel.h"
#include "imaging/buffer/lmrectclip.h"
#include "imaging/buffer/lmrowcopy.h"

namespace {
// Copies the top-left min(old, new) part of old into b, row by row.
void CopyTopLeft(TLMBitmap* b, const TLMBitmap& old) {
  int rows = std::min(b->Height(), old.Height());
  // The cut is made in bytes, so both bitmaps must have the same pixel format.
  int64_t bytes = std::min(b->RowLen(), old.RowLen());
  if (rows <= 0 || bytes <= 0) return;
  LMCopyRows(b, &old, 0, rows, bytes);
}
}  // namespace

// Moves the image into a temporary, allocates the new width and copies back the columns that fit.
// A negative width counts as 0. ResizeCanvas paints the added columns afterwards.
void TLMBitmap::SetWidth(int32_t v) {
  if (v < 0) v = 0;
  if (v == fWidth) return;
  {
    TNotifyHold hold(this);
    if (fAlphaChannel) fAlphaChannel->SetWidth(v);
    if (fPixelFormat != lmNull && fHeight > 0) {
      TLMBitmap old;
      // The channel has already resized itself. It is set aside because SwitchTo would otherwise
      // carry it off into old, which is destroyed at the end of the block.
      std::unique_ptr<TLMBitmap> alpha = std::move(fAlphaChannel);
      TLMLocation loc = fLocation;
      SwitchTo(&old);
      fLocation = loc;
      TakeLayoutFrom(old);
      fFullReallocate = true;
      if (Allocate(v, old.fHeight, old.fPixelFormat)) CopyTopLeft(this, old);
      fAlphaChannel = std::move(alpha);
      fFull = false;
    } else {
      // There are no pixels yet, so only the number is kept.
      fWidth = v;
    }
  }
  Changed();
}

// The counterpart of SetWidth for rows: the upper rows are kept, and the alpha channel is resized
// first and then set aside in the same way.
void TLMBitmap::SetHeight(int32_t v) {
  if (v < 0) v = 0;
  if (v == fHeight) return;
  {
    TNotifyHold hold(this);
    if (fAlphaChannel) fAlphaChannel->SetHeight(v);
    if (fPixelFormat != lmNull && fWidth > 0) {
      TLMBitmap old;
      std::unique_ptr<TLMBitmap> alpha = std::move(fAlphaChannel);
      TLMLocation loc = fLocation;
      SwitchTo(&old);
      fLocation = loc;
      TakeLayoutFrom(old);
      fFullReallocate = true;
      if (Allocate(old.fWidth, v, old.fPixelFormat)) CopyTopLeft(this, old);
      fAlphaChannel = std::move(alpha);
      fFull = false;
    } else {
      fHeight = v;
    }
  }
  Changed();
}

// Moves the pixels to the other kind of storage, or only records the choice if the image is empty.
// The request is not binding, since the allocation may pick another location.
void TLMBitmap::SetLocation(TLMLocation v) {
  if (v == lmTBitmap) v = lmMemory;  // no platform bitmaps in this build
  if (v == fLocation) return;
  if (IsEmpty()) {
    fLocation = v;
    return;
  }
  fFullReallocate = true;
  TLMBitmap old;
  TLMLocation oldLocation = fLocation;
  SwitchTo(&old);
  TakeLayoutFrom(old);
  fLocation = v;
  Allocate(old.fWidth, old.fHeight, old.fPixelFormat);
  if (fLocation == oldLocation || IsEmpty()) {
    // The size sent it back where it was (or nothing could be had).
    auto changed = OnChanged;
    // Moves the original storage back, so the image survives a failed or refused change without a
    // pixel being copied.
    old.SwitchTo(this);
    OnChanged = changed;
    return;
  }
  CopyPixelsFrom(&old);
  fRGBPalette = old.fRGBPalette;
  fPaletteUsed = old.fPaletteUsed;
  // The channel is handed back as it is and keeps its own storage location.
  fAlphaChannel = std::move(old.fAlphaChannel);
  fAlphaLocation = old.fAlphaLocation;
  fFull = old.fFull;
}

// Accepts multiples of 8 from 8 upward and ignores other values. The pixels are copied into new
// storage because the row length depends on the alignment.
void TLMBitmap::SetBitAlignment(int32_t v) {
  if (v < 8 || v % 8 != 0 || v == fBitAlignment) return;
  {
    TNotifyHold hold(this);
    // File-backed images are rebuilt too, so that the row length always
    // follows the alignment.
    if (!IsEmpty() && !fEncapsulatedFromMemory) {
      TLMBitmap old;
      std::unique_ptr<TLMBitmap> alpha = std::move(fAlphaChannel);
      TLMLocation loc = fLocation;
      SwitchTo(&old);
      fLocation = loc;
      TakeLayoutFrom(old);
      fBitAlignment = v;
      fFullReallocate = true;
      if (Allocate(old.fWidth, old.fHeight, old.fPixelFormat)) CopyTopLeft(this, old);
      fAlphaChannel = std::move(alpha);
      fFull = old.fFull;
    } else {
      // An empty image has nothing to rebuild, and encapsulated memory keeps its rows as they lie.
      fBitAlignment = v;
    }
  }
  Changed();
}

// Moves an inclusive rectangle, clipped to the image, to a new position. The alpha channel is not
// moved along, so ResizeCanvas calls this for each layer.
void TLMBitmap::MoveRegion(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t DstX,
                           int32_t DstY, double BackgroundValue) {
  if (IsEmpty()) return;
  if (!LMClipInclusiveRect(x1, y1, x2, y2, fWidth, fHeight)) return;
  TLMBitmap part(*this, x1, y1, x2, y2);
  // The region is copied out before the fill and pasted after it, so source and target may
  // overlap. A background of -1 leaves the old place unpainted.
  if (BackgroundValue != -1) FillRect(x1, y1, x2, y2, BackgroundValue);
  part.CopyRectTo(this, 0, 0, DstX, DstY, part.Width(), part.Height(), false);
}

void TLMBitmap::Resize(int32_t NewWidth, int32_t NewHeight, double BackgroundValue,
                       int32_t FillAlpha, TLMHAlign HorizAlign, TLMVAlign VertAlign) {
  if (NewWidth < 0 || NewHeight < 0) throw ELMException("Invalid size");
  // With no background color the added area becomes fully transparent.
  if (BackgroundValue == static_cast<double>(clNone)) FillAlpha = 0;
  const int32_t oldW = fWidth, oldH = fHeight;
  const bool grows = NewWidth > oldW || NewHeight > oldH;
  bool created = false;
  bool wasFull = false;
  // Scanned before the resize, because SetWidth and SetHeight clear the flag.
  if (fAlphaChannel) wasFull = fAlphaChannel->SyncFull();
  // A channel is needed only if new area appears that is not opaque. It is created at the old
  // size, so the existing picture stays opaque and just the added part gets FillAlpha.
  if (grows && FillAlpha < 255 && !fAlphaChannel && !fIsAlpha) {
    EnsureAlphaChannel();
    created = true;
  }
  if (NewWidth == oldW && NewHeight == oldH) return;
  if (IsEmpty()) {
    // Nothing to place: a plain allocation painted with the background.
    if (fPixelFormat != lmNull) Allocate(NewWidth, NewHeight, fPixelFormat, BackgroundValue);
    return;
  }
  {
    TNotifyHold hold(this);
    ResizeCanvas(NewWidth, NewHeight, BackgroundValue, FillAlpha, HorizAlign, VertAlign);
    if (fAlphaChannel) fAlphaChannel->fFull = wasFull && !created;
  }
  Changed();
}

// Shrinking moves the kept part before the size changes, as the cut removes the right and lower
// edges; growing moves it afterwards, when there is room.
void TLMBitmap::ResizeCanvas(int32_t NewWidth, int32_t NewHeight, double BackgroundValue,
                             int32_t FillAlpha, TLMHAlign HorizAlign, TLMVAlign VertAlign) {
  const int32_t oldW = fWidth, oldH = fHeight;
  // Both the image and its alpha channel take the same moves.
  struct TLayer {
    TLMBitmap* b;
    double bg;
  };
  std::vector<TLayer> layers{{this, BackgroundValue}};
  // The plain pointer stays valid through SetWidth and SetHeight, which set the channel object
  // aside and put the same one back.
  if (fAlphaChannel) layers.push_back({fAlphaChannel.get(), static_cast<double>(FillAlpha)});

  // Shrinking: bring the kept part to the top-left corner first.
  for (const TLayer& l : layers) {
    if (NewWidth < oldW && HorizAlign != lmhLeft) {
      // Going from 100 to 60 columns centered gives 20: columns 20 to 99 move to the left edge,
      // and SetWidth then leaves the old columns 20 to 79.
      int32_t from = HorizAlign == lmhCenter ? (oldW - NewWidth) / 2 : oldW - NewWidth;
      l.b->MoveRegion(from, 0, oldW - 1, oldH - 1, 0, 0, l.bg);
    }
    if (NewHeight < oldH && VertAlign != lmvTop) {
      int32_t from = VertAlign == lmvCenter ? (oldH - NewHeight) / 2 : oldH - NewHeight;
      l.b->MoveRegion(0, from, oldW - 1, oldH - 1, 0, 0, l.bg);
    }
  }

  SetWidth(NewWidth);  // the alpha channel follows
  SetHeight(NewHeight);

  // Growing: paint the new area, then move the old part into place.
  for (const TLayer& l : layers) {
    if (oldW < NewWidth) {
      l.b->FillRect(oldW, 0, NewWidth - 1, NewHeight - 1, l.bg);
      // Going from 60 to 100 columns centered gives 20: the old part ends up in columns 20 to 79,
      // with background on both sides.
      int32_t to = HorizAlign == lmhCenter  ? (NewWidth - oldW) / 2
                   : HorizAlign == lmhRight ? NewWidth - oldW
                                            : 0;
      // Rows below the old height move along here and are painted by the height step that follows.
      if (to != 0) l.b->MoveRegion(0, 0, oldW - 1, NewHeight - 1, to, 0, l.bg);
    }
    if (oldH < NewHeight) {
      l.b->FillRect(0, oldH, NewWidth - 1, NewHeight - 1, l.bg);
      // An odd difference leaves the extra row at the bottom: from 10 to 15 rows, 2 are added
      // above and 3 below.
      int32_t to = VertAlign == lmvCenter   ? (NewHeight - oldH) / 2
                   : VertAlign == lmvBottom ? NewHeight - oldH
                                            : 0;
      if (to != 0) l.b->MoveRegion(0, 0, NewWidth - 1, oldH - 1, 0, to, l.bg);
    }
  }
}
