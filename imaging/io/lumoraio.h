// TLumoraIO reads picture files into an image buffer and writes an image
// buffer to picture files. It chooses the format by name and by content,
// dispatches to the codec registered for it (lmcodec.h), reports progress
// and the end of every operation, and keeps the I/O parameters (Params)
// that describe the file last read and steer the next write.
//
// Failures of reading and writing show as a false result and Aborting true;
// no exception leaves for bad data. A file that cannot be opened, and a
// missing image, raise ELMException. Saving writes into a temporary file
// beside the target and renames it over the target only when the writer
// succeeded, so a failed save leaves the old file as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "imaging/io/ioparams.h"
#include "imaging/io/lmcodec.h"

class TLMBitmap;
class ILMDisplayBinding;

class TLumoraIO {
 public:
  using TProgressEvent = std::function<void(TLumoraIO* sender, int32_t per)>;
  using TNotifyEvent = std::function<void(TLumoraIO* sender)>;

  TLumoraIO();
  explicit TLumoraIO(TLMBitmap* bitmap);
  ~TLumoraIO();
  TLumoraIO(const TLumoraIO&) = delete;
  TLumoraIO& operator=(const TLumoraIO&) = delete;

  // The image read into and written from (not owned).
  TLMBitmap* AttachedBitmap() const { return fBitmap; }
  void SetAttachedBitmap(TLMBitmap* bitmap) { fBitmap = bitmap; }
  // A display control's binding (not owned): its bitmap becomes the
  // attached image, and it is told to redraw after a load.
  ILMDisplayBinding* Binding() const { return fBinding; }
  void SetBinding(ILMDisplayBinding* binding);

  TIOParams& Params() { return fParams; }
  const TIOParams& Params() const { return fParams; }
  // Every parameter to its default; Width and Height to the image's size.
  void SetDefaultParams();

  // True while an operation has not finished successfully.
  bool Aborting() const { return fAborting; }
  // Why the last SaveToFile failed, in words for the user ("no space left
  // on /dev/sda2 (mounted at /home)"), where the file system said so; empty
  // otherwise (the format cannot hold the picture, or the writer refused).
  const std::string& WriteError() const { return fWriteError; }
  void SetAborting(bool v) { fAborting = v; }

  // Background colour (PNG bKGD); ChangeBackground lets a display take it.
  TRGB Background() const { return fBackground; }
  void SetBackground(TRGB c) { fBackground = c; }
  bool ChangeBackground() const { return fChangeBackground; }
  void SetChangeBackground(bool v) { fChangeBackground = v; }
  // Stream headers of the stream savers; SaveToFile never writes them.
  bool StreamHeaders() const { return fStreamHeaders; }
  void SetStreamHeaders(bool v) { fStreamHeaders = v; }

  TProgressEvent OnProgress;
  TNotifyEvent OnFinishWork;

  // Load choosing the format by name, then (bCheckUnknown) by content.
  bool LoadFromFile(const std::string& FileName, bool bCheckUnknown = true);
  // Typed load; FileFormat 0 detects the format from the content.
  bool LoadFromFile(const std::string& FileName, TIOFileType FileFormat);
  // Save; ImageFormat < 1 takes the format from the name, then from the
  // file last loaded or saved, else JPEG. Success shows as Aborting false.
  void SaveToFile(const std::string& FileName, TIOFileType ImageFormat = 0);

  // The same on streams (no page suffix, no rename); FileFormat 0 detects.
  bool LoadFromStream(TLMInStream& Stream, TIOFileType FileFormat = 0);
  bool SaveToStream(TLMOutStream& Stream, TIOFileType ImageFormat);

  // Format-specific entry points.
  bool LoadFromFileBMP(const std::string& FileName);
  bool LoadFromStreamBMP(TLMInStream& Stream);
  void SaveToFileBMP(const std::string& FileName);
  bool SaveToStreamBMP(TLMOutStream& Stream);
  bool LoadFromFilePXM(const std::string& FileName);
  bool LoadFromStreamPXM(TLMInStream& Stream);
  void SaveToFilePXM(const std::string& FileName);
  bool SaveToStreamPXM(TLMOutStream& Stream);

  // Raises 100 percent and OnFinishWork.
  void DoFinishWork();
  // Forwards a percentage to OnProgress.
  void DoProgress(int32_t per);

 private:
  bool TypedLoad(const std::string& name, TIOFileType format);
  bool ReadStream(TLMInStream& stream, TIOFileType format);
  bool WriteFile(const std::string& name, TIOFileType format);
  bool WriteStream(TLMOutStream& stream, TIOFileType format);
  TLMBitmap* Target() const;
  void CheckBitmap() const;
  void AfterLoad();

  TLMBitmap* fBitmap = nullptr;
  ILMDisplayBinding* fBinding = nullptr;
  TIOParams fParams;
  bool fAborting = false;
  std::string fWriteError;
  TRGB fBackground{0, 0, 0};
  bool fChangeBackground = false;
  bool fStreamHeaders = false;
};

// Cuts a "::n" page suffix off a file name; returns n (0 when it does not
// parse) or -1 when there is no suffix.
int32_t LMCutPageSuffix(std::string& fileName);
