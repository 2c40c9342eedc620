// The compare picture's move into a temporary file.
#include "app/ParkedPicture.h"

#include "imaging/buffer/lmbitmap.h"

TParkedPicture::~TParkedPicture() { Wait(); }

void TParkedPicture::Wait() {
  if (fWriter.joinable()) fWriter.join();
}

void TParkedPicture::Park(std::unique_ptr<TLMBitmap> picture) {
  Wait();
  fFile.reset();
  fMemory = std::move(picture);
  fHas = fMemory != nullptr;
  if (!fMemory || int64_t(fMemory->RowLen()) * fMemory->Height() < kFileBytes) return;
  // The writer alone touches both members until Wait() joins it; nothing
  // else runs on them meanwhile (every reader waits first).
  fWriter = std::thread([this] {
    try {
      auto file = std::make_unique<TLMBitmap>();
      file->SetMinFileSize(0);
      file->SetLocation(lmFile);
      file->AssignEx(fMemory.get(), true);
      if (file->Width() == fMemory->Width() && file->Height() == fMemory->Height()) {
        fFile = std::move(file);
        fMemory.reset();
      }
    } catch (...) {
      // No room in the temporary folder: the memory copy stays.
    }
  });
}

const TLMBitmap* TParkedPicture::Get() {
  Wait();
  return fMemory ? fMemory.get() : fFile.get();
}

bool TParkedPicture::InFile() {
  Wait();
  return fFile != nullptr;
}
