// The JPEG codec's access to libjpeg: TLMGenericJPEG is the interface the
// reader and the writer go through (one object serves one read or one
// write), TLMNativeJPEG its implementation on the system's libjpeg-turbo
// (interface 62).
//
// Every library call that can fail runs inside a small guard function that
// owns no C++ objects and catches the library's error exit with setjmp; the
// wrapper then raises ELMJpegException on the C++ side, so no exception ever
// crosses the library's C frames.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "imaging/io/lmcodec.h"

// An error reported by the library during a read or a write. Its message is
// "JPEG Corrupted (#n)" or "Unsupported JPEG process (#n)", n being the
// library's message code plus one.
class ELMJpegException : public std::runtime_error {
 public:
  ELMJpegException(const std::string& msg, int code) : std::runtime_error(msg), fCode(code) {}
  int Code() const { return fCode; }

 private:
  int fCode;
};

// Colour spaces as the library names them; the RGB ones are in blue, green,
// red byte order.
enum TLMJpegColorSpace : int32_t {
  lmjcsUnknown = 0,
  lmjcsGrayscale = 1,
  lmjcsRGB = 2,  // the file's own RGB (red first)
  lmjcsYCbCr = 3,
  lmjcsCMYK = 4,
  lmjcsYCCK = 5,
  lmjcsBGR = 100  // rows of lm24RGB
};

enum TLMJpegDCT : int32_t { lmjdctISLOW = 0, lmjdctIFAST = 1, lmjdctFLOAT = 2 };

// A marker segment kept by the library while reading the header.
struct TLMJpegSavedMarker;

class TLMGenericJPEG {
 public:
  virtual ~TLMGenericJPEG() = default;

  // Decompression record.
  virtual bool Decomp_AllocDecompStruct() = 0;
  virtual void Decomp_FreeDecompStruct() = 0;
  virtual bool CreateErrorManager(bool* aborting) = 0;
  virtual void FreeErrorManager() = 0;
  virtual void Decomp_SetErrorManager() = 0;
  virtual void DisableAbortings() = 0;
  virtual int32_t GetNumWarnings() const = 0;
  virtual int32_t GetErrMsgCode() const = 0;
  // The last error was the library's memory limit.
  virtual bool OutOfMemory() const = 0;
  virtual void Decomp_CreateDecompress() = 0;
  virtual void Decomp_DestroyDecompress() = 0;
  virtual void Decomp_SetupReadStream(TLMInStream* stream, bool* aborting) = 0;
  virtual void Decomp_CleanupReadStream() = 0;
  virtual int32_t Decomp_ReadHeader(bool requireImage) = 0;
  virtual void Decomp_SaveMarkers(int32_t markerCode, uint32_t lengthLimit) = 0;
  virtual bool Decomp_StartDecompress() = 0;
  virtual int32_t Decomp_GetOutputWidth() const = 0;
  virtual int32_t Decomp_GetOutputHeight() const = 0;
  virtual int32_t Decomp_GetOutputComponents() const = 0;
  virtual int32_t Decomp_GetOutputScanline() const = 0;
  virtual int32_t Decomp_ReadScanlines(uint8_t** rows, int32_t count) = 0;
  virtual bool Decomp_FinishDecompress() = 0;
  virtual void Decomp_SetOutColorSpace(TLMJpegColorSpace cs) = 0;
  virtual TLMJpegColorSpace Decomp_GetOutColorSpace() const = 0;
  virtual TLMJpegColorSpace Decomp_GetJpegColorSpace() const = 0;
  virtual void Decomp_SetDCTMethod(TLMJpegDCT m) = 0;
  virtual int32_t Decomp_GetDensityUnit() const = 0;
  virtual int32_t Decomp_GetXDensity() const = 0;
  virtual int32_t Decomp_GetYDensity() const = 0;
  virtual bool Decomp_GetProgressiveMode() const = 0;
  // Arithmetic rather than Huffman entropy coding.
  virtual bool Decomp_GetArithCode() const = 0;
  virtual int32_t Decomp_GetImageWidth() const = 0;
  virtual int32_t Decomp_GetImageHeight() const = 0;
  virtual void Decomp_SetScale(uint32_t numerator, uint32_t denominator) = 0;
  // Saved markers, in file order.
  virtual const TLMJpegSavedMarker* Decomp_GetMarkerList() const = 0;
  virtual int32_t GetMarkerID(const TLMJpegSavedMarker* m) const = 0;
  virtual const uint8_t* GetMarkerData(const TLMJpegSavedMarker* m) const = 0;
  virtual uint32_t GetMarkerLength(const TLMJpegSavedMarker* m) const = 0;
  virtual const TLMJpegSavedMarker* GetMarkerNext(const TLMJpegSavedMarker* m) const = 0;
  virtual bool HasMarkers() const = 0;

  // Compression record.
  virtual bool Comp_AllocCompStruct() = 0;
  virtual void Comp_FreeCompStruct() = 0;
  virtual void Comp_SetErrorManager() = 0;
  virtual void Comp_CreateCompress() = 0;
  virtual void Comp_DestroyCompress() = 0;
  virtual void Comp_SetupWriteStream(TLMOutStream* stream, bool* aborting) = 0;
  virtual void Comp_CleanupWriteStream() = 0;
  virtual void Comp_SetImageWidth(int32_t v) = 0;
  virtual void Comp_SetImageHeight(int32_t v) = 0;
  virtual void Comp_SetInputComponents(int32_t v) = 0;
  virtual void Comp_SetInColorSpace(TLMJpegColorSpace cs) = 0;
  virtual void Comp_SetColorSpace(TLMJpegColorSpace cs) = 0;
  virtual void Comp_SetDefaults() = 0;
  virtual void Comp_SetDensityUnit(int32_t v) = 0;
  virtual void Comp_SetXDensity(int32_t v) = 0;
  virtual void Comp_SetYDensity(int32_t v) = 0;
  virtual void Comp_SetDCTMethod(TLMJpegDCT m) = 0;
  virtual void Comp_SetOptimizeCoding(bool v) = 0;
  virtual void Comp_SetSmoothingFactor(int32_t v) = 0;
  virtual void Comp_SetQuality(int32_t quality, bool forceBaseline) = 0;
  virtual void Comp_SetSampleFactor(int32_t component, int32_t h, int32_t v) = 0;
  virtual void Comp_SetWriteJFIFHeader(bool v) = 0;
  virtual void Comp_SimpleProgression() = 0;
  virtual void Comp_StartCompress(bool writeAllTables) = 0;
  virtual void Comp_WriteMarker(int32_t code, const uint8_t* data, uint32_t length) = 0;
  virtual int32_t Comp_GetNextScanlineIndex() const = 0;
  virtual int32_t Comp_WriteScanlines(uint8_t** rows, int32_t count) = 0;
  virtual void Comp_FinishCompress() = 0;

  // Bounds the library's own memory for one read or write (0: none).
  virtual void SetMaxMemory(int64_t bytes) = 0;
};

// Implementation on the system's libjpeg-turbo.
class TLMNativeJPEG : public TLMGenericJPEG {
 public:
  TLMNativeJPEG();
  ~TLMNativeJPEG() override;

  bool Decomp_AllocDecompStruct() override;
  void Decomp_FreeDecompStruct() override;
  bool CreateErrorManager(bool* aborting) override;
  void FreeErrorManager() override;
  void Decomp_SetErrorManager() override;
  void DisableAbortings() override;
  int32_t GetNumWarnings() const override;
  int32_t GetErrMsgCode() const override;
  bool OutOfMemory() const override;
  void Decomp_CreateDecompress() override;
  void Decomp_DestroyDecompress() override;
  void Decomp_SetupReadStream(TLMInStream* stream, bool* aborting) override;
  void Decomp_CleanupReadStream() override;
  int32_t Decomp_ReadHeader(bool requireImage) override;
  void Decomp_SaveMarkers(int32_t markerCode, uint32_t lengthLimit) override;
  bool Decomp_StartDecompress() override;
  int32_t Decomp_GetOutputWidth() const override;
  int32_t Decomp_GetOutputHeight() const override;
  int32_t Decomp_GetOutputComponents() const override;
  int32_t Decomp_GetOutputScanline() const override;
  int32_t Decomp_ReadScanlines(uint8_t** rows, int32_t count) override;
  bool Decomp_FinishDecompress() override;
  void Decomp_SetOutColorSpace(TLMJpegColorSpace cs) override;
  TLMJpegColorSpace Decomp_GetOutColorSpace() const override;
  TLMJpegColorSpace Decomp_GetJpegColorSpace() const override;
  void Decomp_SetDCTMethod(TLMJpegDCT m) override;
  int32_t Decomp_GetDensityUnit() const override;
  int32_t Decomp_GetXDensity() const override;
  int32_t Decomp_GetYDensity() const override;
  bool Decomp_GetProgressiveMode() const override;
  bool Decomp_GetArithCode() const override;
  int32_t Decomp_GetImageWidth() const override;
  int32_t Decomp_GetImageHeight() const override;
  void Decomp_SetScale(uint32_t numerator, uint32_t denominator) override;
  const TLMJpegSavedMarker* Decomp_GetMarkerList() const override;
  int32_t GetMarkerID(const TLMJpegSavedMarker* m) const override;
  const uint8_t* GetMarkerData(const TLMJpegSavedMarker* m) const override;
  uint32_t GetMarkerLength(const TLMJpegSavedMarker* m) const override;
  const TLMJpegSavedMarker* GetMarkerNext(const TLMJpegSavedMarker* m) const override;
  bool HasMarkers() const override;

  bool Comp_AllocCompStruct() override;
  void Comp_FreeCompStruct() override;
  void Comp_SetErrorManager() override;
  void Comp_CreateCompress() override;
  void Comp_DestroyCompress() override;
  void Comp_SetupWriteStream(TLMOutStream* stream, bool* aborting) override;
  void Comp_CleanupWriteStream() override;
  void Comp_SetImageWidth(int32_t v) override;
  void Comp_SetImageHeight(int32_t v) override;
  void Comp_SetInputComponents(int32_t v) override;
  void Comp_SetInColorSpace(TLMJpegColorSpace cs) override;
  void Comp_SetColorSpace(TLMJpegColorSpace cs) override;
  void Comp_SetDefaults() override;
  void Comp_SetDensityUnit(int32_t v) override;
  void Comp_SetXDensity(int32_t v) override;
  void Comp_SetYDensity(int32_t v) override;
  void Comp_SetDCTMethod(TLMJpegDCT m) override;
  void Comp_SetOptimizeCoding(bool v) override;
  void Comp_SetSmoothingFactor(int32_t v) override;
  void Comp_SetQuality(int32_t quality, bool forceBaseline) override;
  void Comp_SetSampleFactor(int32_t component, int32_t h, int32_t v) override;
  void Comp_SetWriteJFIFHeader(bool v) override;
  void Comp_SimpleProgression() override;
  void Comp_StartCompress(bool writeAllTables) override;
  void Comp_WriteMarker(int32_t code, const uint8_t* data, uint32_t length) override;
  int32_t Comp_GetNextScanlineIndex() const override;
  int32_t Comp_WriteScanlines(uint8_t** rows, int32_t count) override;
  void Comp_FinishCompress() override;
  void SetMaxMemory(int64_t bytes) override;

 private:
  struct State;
  [[noreturn]] void Raise() const;
  std::unique_ptr<State> s;
};

// Message text for a library message code (code + 1 is shown).
std::string LMJpegErrorText(int libraryCode);
