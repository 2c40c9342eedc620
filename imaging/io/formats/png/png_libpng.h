// The PNG codec's access to libpng 1.6: TLMGenericPngR (reading) and
// TLMGenericPngW (writing) are the interfaces the reader and the writer go
// through, one object per read or write; TLMNativePngR / TLMNativePngW
// implement them on the system's libpng.
//
// Every library call that can fail runs inside a small guard function that
// owns no C++ objects and catches the library's error with setjmp on
// png_jmpbuf; the wrapper then raises ELMPngError on the C++ side.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/buffer/lmtypes.h"
#include "imaging/io/lmcodec.h"

// A library error inside a PNG read or write (message from libpng).
class ELMPngError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised by the PNG writer ("Invalid bitmap", "Error on creating PNG").
class EInvalidGraphic : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TLMPngHeader {
  uint32_t width = 0, height = 0;
  int32_t bitDepth = 0, colorType = 0, interlaceType = 0, compression = 0, filter = 0;
};

struct TLMPngText {
  std::string key, text;
};

class TLMGenericPngR {
 public:
  virtual ~TLMGenericPngR() = default;
  virtual void Decomp_destroy() = 0;
  // aborting: set by the error handler (except for "Extra compressed data").
  virtual bool Decomp_create(bool* aborting) = 0;
  virtual void Decomp_setReadFunction(TLMInStream* source) = 0;
  virtual void Decomp_readInfo() = 0;
  virtual TLMPngHeader Decomp_getIHDR() = 0;
  virtual int32_t Decomp_getText() = 0;  // number of text chunks
  // The bKGD colour as the library holds it; false when there is none.
  virtual bool Decomp_getBackground(uint16_t& red, uint16_t& green, uint16_t& blue, uint16_t& gray,
                                    uint8_t& index) = 0;
  virtual void Decomp_setExpand() = 0;
  virtual void Decomp_setStrip16() = 0;
  virtual void Decomp_setPacking() = 0;
  virtual void Decomp_setGrayToRGB() = 0;
  virtual void Decomp_setBGR() = 0;
  virtual void Decomp_setSwap() = 0;
  virtual void Decomp_setTRNStoAlpha() = 0;
  virtual int32_t Decomp_setInterlaceHandling() = 0;
  virtual void Decomp_readUpdateInfo() = 0;
  virtual uint32_t Decomp_getXPixelsPerMeter() = 0;
  virtual uint32_t Decomp_getYPixelsPerMeter() = 0;
  virtual int32_t Decomp_getPalette() = 0;  // number of entries
  virtual TRGB getPalette() = 0;            // current entry
  virtual void getPaletteNext() = 0;
  virtual int32_t Decomp_getInterlaceType() = 0;
  virtual int32_t Decomp_getChannels() = 0;
  virtual int64_t Decomp_getRowBytes() = 0;
  virtual void Decomp_readRows(uint8_t** rows, uint32_t count) = 0;
  virtual void Decomp_readEnd() = 0;
  virtual int32_t Decomp_getTRNS(std::vector<uint8_t>& table) = 0;  // palette alpha
  virtual bool sigCmp(const uint8_t* bytes, int32_t start, int32_t count) = 0;
  // Text chunks as the library reports them (walk with getTextNext).
  virtual std::string getTextKey() = 0;
  virtual std::string getTextText() = 0;
  virtual void getTextNext() = 0;
  virtual bool Decomp_getExif(std::vector<uint8_t>& exif) = 0;
  // Bounds what the library may allocate for one chunk (0: library default).
  virtual void SetChunkMallocMax(int64_t bytes) = 0;
};

class TLMGenericPngW {
 public:
  virtual ~TLMGenericPngW() = default;
  virtual void Comp_destroy() = 0;
  // aborting: set by the write handler on a short write.
  virtual bool Comp_create(bool* aborting) = 0;
  virtual void Comp_setWriteFunction(TLMOutStream* sink) = 0;
  virtual void setPalette(const TRGB* entries, int32_t count) = 0;  // written r, g, b
  virtual void setTRNS(const uint8_t* table, int32_t count) = 0;
  virtual void setIHDR(const TLMPngHeader& h) = 0;
  virtual void setPHYS(uint32_t x, uint32_t y, int32_t unit) = 0;
  virtual void setFilter(int32_t method, int32_t filters) = 0;
  // index for palette images, colour for RGB, grey level for grey.
  virtual void setBackground(int32_t index, TRGB colour, uint16_t gray) = 0;
  virtual void setCompressionLevel(int32_t level) = 0;
  virtual void setBGR() = 0;
  virtual void Comp_writeInfo() = 0;
  virtual int32_t Comp_setInterlaceHandling() = 0;
  virtual void Comp_writeRows(uint8_t** rows, uint32_t count) = 0;
  virtual void Comp_writeEnd() = 0;
  virtual void Comp_setText() = 0;
  virtual void createTextList(int32_t count) = 0;
  virtual void textListSet(int32_t index, int32_t compression, const std::string& text,
                           const std::string& key) = 0;
  virtual void destroyTextList() = 0;
  virtual void setExif(const std::vector<uint8_t>& exif) = 0;  // eXIf (bare TIFF structure)
  // iCCP; false (nothing set) when the library refuses the profile for the
  // picture (an RGB profile on a grey one, a damaged profile).
  virtual bool setICCP(const std::vector<uint8_t>& profile) = 0;
};

class TLMNativePngR : public TLMGenericPngR {
 public:
  TLMNativePngR();
  ~TLMNativePngR() override;
  void Decomp_destroy() override;
  bool Decomp_create(bool* aborting) override;
  void Decomp_setReadFunction(TLMInStream* source) override;
  void Decomp_readInfo() override;
  TLMPngHeader Decomp_getIHDR() override;
  int32_t Decomp_getText() override;
  bool Decomp_getBackground(uint16_t& red, uint16_t& green, uint16_t& blue, uint16_t& gray,
                            uint8_t& index) override;
  void Decomp_setExpand() override;
  void Decomp_setStrip16() override;
  void Decomp_setPacking() override;
  void Decomp_setGrayToRGB() override;
  void Decomp_setBGR() override;
  void Decomp_setSwap() override;
  void Decomp_setTRNStoAlpha() override;
  int32_t Decomp_setInterlaceHandling() override;
  void Decomp_readUpdateInfo() override;
  uint32_t Decomp_getXPixelsPerMeter() override;
  uint32_t Decomp_getYPixelsPerMeter() override;
  int32_t Decomp_getPalette() override;
  TRGB getPalette() override;
  void getPaletteNext() override;
  int32_t Decomp_getInterlaceType() override;
  int32_t Decomp_getChannels() override;
  int64_t Decomp_getRowBytes() override;
  void Decomp_readRows(uint8_t** rows, uint32_t count) override;
  void Decomp_readEnd() override;
  int32_t Decomp_getTRNS(std::vector<uint8_t>& table) override;
  bool sigCmp(const uint8_t* bytes, int32_t start, int32_t count) override;
  std::string getTextKey() override;
  std::string getTextText() override;
  void getTextNext() override;
  bool Decomp_getExif(std::vector<uint8_t>& exif) override;
  void SetChunkMallocMax(int64_t bytes) override;

  struct State;

 private:
  [[noreturn]] void Raise();
  std::unique_ptr<State> s;
};

class TLMNativePngW : public TLMGenericPngW {
 public:
  TLMNativePngW();
  ~TLMNativePngW() override;
  void Comp_destroy() override;
  bool Comp_create(bool* aborting) override;
  void Comp_setWriteFunction(TLMOutStream* sink) override;
  void setPalette(const TRGB* entries, int32_t count) override;
  void setTRNS(const uint8_t* table, int32_t count) override;
  void setIHDR(const TLMPngHeader& h) override;
  void setPHYS(uint32_t x, uint32_t y, int32_t unit) override;
  void setFilter(int32_t method, int32_t filters) override;
  void setBackground(int32_t index, TRGB colour, uint16_t gray) override;
  // The colour of a 16-bit colour image, at its own depth.
  void setBackground16(TRGB48 colour);
  void setCompressionLevel(int32_t level) override;
  void setBGR() override;
  void Comp_writeInfo() override;
  int32_t Comp_setInterlaceHandling() override;
  void Comp_writeRows(uint8_t** rows, uint32_t count) override;
  void Comp_writeEnd() override;
  void Comp_setText() override;
  void createTextList(int32_t count) override;
  void textListSet(int32_t index, int32_t compression, const std::string& text,
                   const std::string& key) override;
  void destroyTextList() override;
  void setExif(const std::vector<uint8_t>& exif) override;
  bool setICCP(const std::vector<uint8_t>& profile) override;

  struct State;

 private:
  [[noreturn]] void Raise();
  std::unique_ptr<State> s;
};
