/*
 * Wraps the libjpeg C interface in a class that reads and writes through the program's streams and
 * turns library errors into C++ exceptions. Calls that can fail run through CallGuarded: the error
 * exit jumps back to Guarded, and Raise then throws from ordinary C++ code. Either direction
 * starts by clearing its struct, then attaches the error manager, creates the library object and
 * attaches the stream, in that order. One State holds both directions, which share a single error
 * manager. Failures of the stream itself travel through the caller's aborting flag.
 */
#include "imaging/io/formats/jpeg/jpeg_libjpeg.h"

// clang-format off
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <tuple>
#include <type_traits>
#include <vector>

namespace {

// Shared by both stream adapters. DestTerm works out the used bytes from it, so the buffers must
// have exactly this size.
constexpr size_t kStreamBufferSize = 65536;

struct LMJpegError {
  // Must stay the first member: the callbacks receive a pointer to it and cast that to the whole
  // struct.
  jpeg_error_mgr pub;
  // Refilled by each Guarded call and valid only while that call is running.
  jmp_buf jmp;
  // The caller's flag, or null when nobody is to be told.
  bool* aborting;
  int warnings;
};

// The library requires that this never returns. It raises the flag and jumps to the Guarded call
// in progress, so a library function that can fail must not be called outside one.
void ErrorExit(j_common_ptr c) {
  auto* e = reinterpret_cast<LMJpegError*>(c->err);
  if (e->aborting) *e->aborting = true;
  std::longjmp(e->jmp, 1);
}
// Level -1 is a warning about damaged data, after which the library carries on; trace messages
// have levels from 0 up and are ignored.
void EmitMessage(j_common_ptr c, int level) {
  auto* e = reinterpret_cast<LMJpegError*>(c->err);
  if (level == -1) ++e->warnings;
}
void OutputMessage(j_common_ptr) {}
// Leaves an empty text; messages are made from the code by LMJpegErrorText instead.
void FormatMessage(j_common_ptr, char* buffer) { buffer[0] = 0; }
// The library calls this when it starts on a new image, so the warnings of an earlier one are not
// counted again.
void ResetErrorMgr(j_common_ptr c) {
  auto* e = reinterpret_cast<LMJpegError*>(c->err);
  e->warnings = 0;
  e->pub.msg_code = 0;
}

// Runs fn(arg) with the library's error exit landing here. Owns no C++
// objects, so the jump skips no destructor; fn touches plain data only.
using GuardFn = void (*)(void*);
bool Guarded(LMJpegError* e, GuardFn fn, void* arg) {
  // setjmp gives 0 on the direct pass and a non-zero value when ErrorExit jumps back, by which
  // time the library's frames are gone.
  if (setjmp(e->jmp)) return false;
  fn(arg);
  return true;
}

// Calls the library's Fn(args...) through Guarded, calling fail() when its
// error exit fires. Arguments and result are plain values held in a struct,
// so nothing with a destructor lies between the setjmp and the jump.
template <auto Fn, typename Fail, typename... Args>
auto CallGuarded(LMJpegError* e, Fail fail, Args... args) {
  using R = std::invoke_result_t<decltype(Fn), Args...>;
  // A void result cannot be a struct member, hence the two forms.
  if constexpr (std::is_void_v<R>) {
    struct A {
      std::tuple<Args...> args;
    } a{{args...}};
    // Guarded has already returned when fail() runs, so throwing there unwinds only C++ frames and
    // never passes through the C library.
    if (!Guarded(
            e, [](void* p) { std::apply(Fn, static_cast<A*>(p)->args); }, &a))
      fail();
  } else {
    struct A {
      std::tuple<Args...> args;
      R rc;
    } a{{args...}, R{}};
    if (!Guarded(
            e,
            [](void* p) {
              auto* a = static_cast<A*>(p);
              a->rc = std::apply(Fn, a->args);
            },
            &a))
      fail();
    // With a fail() that throws, as all callers here pass, this is reached only after a successful
    // call.
    return a.rc;
  }
}

// --- stream source ----------------------------------------------------------
struct LMJpegSource {
  // Must stay first, for the same reason as in LMJpegError: the library hands back a pointer to
  // this part.
  jpeg_source_mgr pub;
  TLMInStream* stream;
  bool* aborting;
  JOCTET* buffer;
  // True until the first fill, which separates an empty stream from one that ends early.
  bool startOfFile;
};

void SrcInit(j_decompress_ptr d) { reinterpret_cast<LMJpegSource*>(d->src)->startOfFile = true; }
boolean SrcFill(j_decompress_ptr d) {
  auto* src = reinterpret_cast<LMJpegSource*>(d->src);
  int64_t n = 0;
  // No C++ exception may cross the library's C frames, so a stream that throws is treated as one
  // that has ended.
  try {
    n = src->stream->Read(src->buffer, kStreamBufferSize);
  } catch (...) {
    n = 0;
  }
  if (n <= 0) {
    // Nothing left: an end-of-image marker lets the library finish cleanly,
    // and the warning marks the picture as incomplete (the decoders fill
    // what is missing without one of their own).
    if (src->startOfFile && src->aborting) *src->aborting = true;
    WARNMS(d, JWRN_JPEG_EOF);
    // The two bytes FF D9 stand in for the end of the file and are supplied again on every later
    // fill, so the decoder cannot wait for data for ever.
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    n = 2;
  }
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = static_cast<size_t>(n);
  src->startOfFile = false;
  // FALSE would ask the library to suspend and be called again; this source always has something
  // to deliver.
  return TRUE;
}
// Skips may exceed the buffer: with 500 bytes left and 1200 to skip, 500 are dropped, the buffer
// is refilled and 700 remain. Each fill delivers at least one byte, so the loop ends even past the
// end of the stream.
void SrcSkip(j_decompress_ptr d, long count) {
  auto* src = reinterpret_cast<LMJpegSource*>(d->src);
  if (count <= 0) return;
  while (count > static_cast<long>(src->pub.bytes_in_buffer)) {
    count -= static_cast<long>(src->pub.bytes_in_buffer);
    SrcFill(d);
  }
  src->pub.next_input_byte += count;
  src->pub.bytes_in_buffer -= static_cast<size_t>(count);
}
// The stream is not moved back. Since the buffer is filled in large blocks, its position may lie
// beyond the picture's last byte.
void SrcTerm(j_decompress_ptr) {}

// --- stream destination -----------------------------------------------------
struct LMJpegDest {
  jpeg_destination_mgr pub;
  TLMOutStream* stream;
  bool* aborting;
  JOCTET* buffer;
};

// A failed write does not stop the library; it shows only in the aborting flag, which callers have
// to look at.
void DestFlush(LMJpegDest* dst, size_t count) {
  bool ok = false;
  try {
    ok = dst->stream->Write(dst->buffer, static_cast<int64_t>(count));
  } catch (...) {
    ok = false;
  }
  if (!ok && dst->aborting) *dst->aborting = true;
}
void DestInit(j_compress_ptr c) {
  auto* dst = reinterpret_cast<LMJpegDest*>(c->dest);
  dst->pub.next_output_byte = dst->buffer;
  dst->pub.free_in_buffer = kStreamBufferSize;
}
// The library calls this when the buffer is full and expects all of it to be written, whatever
// free_in_buffer says at that moment.
boolean DestEmpty(j_compress_ptr c) {
  auto* dst = reinterpret_cast<LMJpegDest*>(c->dest);
  DestFlush(dst, kStreamBufferSize);
  dst->pub.next_output_byte = dst->buffer;
  dst->pub.free_in_buffer = kStreamBufferSize;
  return TRUE;
}
// Writes the part not yet flushed: with 65000 bytes free, the last 536 go out.
void DestTerm(j_compress_ptr c) {
  auto* dst = reinterpret_cast<LMJpegDest*>(c->dest);
  size_t used = kStreamBufferSize - dst->pub.free_in_buffer;
  if (used > 0) DestFlush(dst, used);
  dst->pub.next_output_byte = dst->buffer;
  dst->pub.free_in_buffer = kStreamBufferSize;
}

// The library's BGR order lets bitmap rows be passed without swapping channels. A value with no
// counterpart becomes JCS_UNKNOWN.
J_COLOR_SPACE ToLib(TLMJpegColorSpace cs) {
  switch (cs) {
    case lmjcsGrayscale: return JCS_GRAYSCALE;
    case lmjcsRGB: return JCS_RGB;
    case lmjcsYCbCr: return JCS_YCbCr;
    case lmjcsCMYK: return JCS_CMYK;
    case lmjcsYCCK: return JCS_YCCK;
    case lmjcsBGR: return JCS_EXT_BGR;
    default: return JCS_UNKNOWN;
  }
}
TLMJpegColorSpace FromLib(J_COLOR_SPACE cs) {
  switch (cs) {
    case JCS_GRAYSCALE: return lmjcsGrayscale;
    case JCS_RGB: return lmjcsRGB;
    case JCS_YCbCr: return lmjcsYCbCr;
    case JCS_CMYK: return lmjcsCMYK;
    case JCS_YCCK: return lmjcsYCCK;
    case JCS_EXT_BGR: return lmjcsBGR;
    default: return lmjcsUnknown;
  }
}
J_DCT_METHOD ToLib(TLMJpegDCT m) {
  switch (m) {
    case lmjdctIFAST: return JDCT_IFAST;
    case lmjdctFLOAT: return JDCT_FLOAT;
    // The accurate integer method is also the answer for values not listed.
    default: return JDCT_ISLOW;
  }
}

}  // namespace

struct TLMJpegSavedMarker {};  // opaque view of jpeg_marker_struct

// The library structs hold pointers to err, src and dst in this same object, so it must not be
// moved or copied once they are attached; it is therefore kept behind a unique_ptr.
struct TLMNativeJPEG::State {
  jpeg_decompress_struct d;
  jpeg_compress_struct c;
  bool haveD = false, haveC = false;
  // Set only after the library object was created; the destroy methods test these, which makes
  // calling them twice harmless.
  bool createdD = false, createdC = false;
  LMJpegError err;
  bool haveErr = false;
  LMJpegSource src;
  LMJpegDest dst;
  std::vector<JOCTET> srcBuffer, dstBuffer;
  int lastCode = 0;
};

// The number shown is the library's code plus one, the same value Raise puts into the exception.
std::string LMJpegErrorText(int code) {
  char buf[64];
  if (code == JERR_INPUT_EOF || code == JERR_BAD_HUFF_TABLE)
    std::snprintf(buf, sizeof buf, "JPEG Corrupted (#%d)", code + 1);
  else
    std::snprintf(buf, sizeof buf, "%s (#%d)", "Unsupported JPEG process", code + 1);
  return buf;
}

TLMNativeJPEG::TLMNativeJPEG() : s(std::make_unique<State>()) {}

TLMNativeJPEG::~TLMNativeJPEG() {
  Decomp_DestroyDecompress();
  Comp_DestroyCompress();
}

// Always throws. Without an error manager the code is taken as 0.
void TLMNativeJPEG::Raise() const {
  int code = s->haveErr ? s->err.pub.msg_code : 0;
  throw ELMJpegException(LMJpegErrorText(code), code + 1);
}

// --- decompression ----------------------------------------------------------
bool TLMNativeJPEG::Decomp_AllocDecompStruct() {
  // Clear the struct before attaching anything to it, since this wipes the pointers.
  std::memset(&s->d, 0, sizeof s->d);
  s->haveD = true;
  return true;
}
void TLMNativeJPEG::Decomp_FreeDecompStruct() {
  Decomp_DestroyDecompress();
  s->haveD = false;
}
bool TLMNativeJPEG::CreateErrorManager(bool* aborting) {
  std::memset(&s->err, 0, sizeof s->err);
  // Fills in the library's defaults first; the handlers below then replace them, so this order
  // matters.
  jpeg_std_error(&s->err.pub);
  s->err.pub.error_exit = ErrorExit;
  s->err.pub.emit_message = EmitMessage;
  s->err.pub.output_message = OutputMessage;
  s->err.pub.format_message = FormatMessage;
  s->err.pub.reset_error_mgr = ResetErrorMgr;
  s->err.aborting = aborting;
  s->haveErr = true;
  return true;
}
// The manager is part of State, so nothing is released; it merely stops pointing at the caller's
// flag.
void TLMNativeJPEG::FreeErrorManager() { s->err.aborting = nullptr; }
// Needed before Decomp_CreateDecompress, which can already report an error.
void TLMNativeJPEG::Decomp_SetErrorManager() { s->d.err = &s->err.pub; }
// For work after which the caller's flag must stay as it is or may no longer exist. Errors still
// throw; the write stream's flag is not touched.
void TLMNativeJPEG::DisableAbortings() {
  s->err.aborting = nullptr;
  s->src.aborting = nullptr;
}
int32_t TLMNativeJPEG::GetNumWarnings() const { return s->err.warnings; }
int32_t TLMNativeJPEG::GetErrMsgCode() const { return s->err.pub.msg_code; }
bool TLMNativeJPEG::OutOfMemory() const {
  return s->err.pub.msg_code == JERR_OUT_OF_MEMORY || s->err.pub.msg_code == JERR_NO_BACKING_STORE;
}

void TLMNativeJPEG::Decomp_CreateDecompress() {
  // The version and struct size let the library refuse a header that does not match it. Creation
  // clears the struct apart from the error manager and client data, so the read stream has to be
  // set up afterwards.
  CallGuarded<jpeg_CreateDecompress>(
      &s->err, [this] { Raise(); }, &s->d, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
  s->createdD = true;
}
void TLMNativeJPEG::Decomp_DestroyDecompress() {
  if (s->createdD) {
    s->d.src = nullptr;  // ours, not the library's
    jpeg_destroy_decompress(&s->d);
    s->createdD = false;
  }
}
void TLMNativeJPEG::Decomp_SetupReadStream(TLMInStream* stream, bool* aborting) {
  if (s->srcBuffer.empty()) s->srcBuffer.resize(kStreamBufferSize);
  // Clearing also sets the byte count to zero, which makes the library call SrcFill for its first
  // byte.
  std::memset(&s->src, 0, sizeof s->src);
  s->src.pub.init_source = SrcInit;
  s->src.pub.fill_input_buffer = SrcFill;
  s->src.pub.skip_input_data = SrcSkip;
  s->src.pub.resync_to_restart = jpeg_resync_to_restart;
  s->src.pub.term_source = SrcTerm;
  s->src.stream = stream;
  s->src.aborting = aborting;
  s->src.buffer = s->srcBuffer.data();
  s->d.src = &s->src.pub;
}
void TLMNativeJPEG::Decomp_CleanupReadStream() {
  // Releases the memory the source still points to, so no more reading until
  // Decomp_SetupReadStream has been called again.
  s->srcBuffer.clear();
  s->srcBuffer.shrink_to_fit();
}
int32_t TLMNativeJPEG::Decomp_ReadHeader(bool requireImage) {
  // With requireImage, a stream that holds only tables is an error instead of a return value.
  return CallGuarded<jpeg_read_header>(
      &s->err, [this] { Raise(); }, &s->d, requireImage ? TRUE : FALSE);
}
void TLMNativeJPEG::Decomp_SaveMarkers(int32_t markerCode, uint32_t lengthLimit) {
  // Has to come before Decomp_ReadHeader, because segments are kept or dropped while the header is
  // parsed.
  CallGuarded<jpeg_save_markers>(
      &s->err, [this] { Raise(); }, &s->d, static_cast<int>(markerCode),
      static_cast<unsigned>(lengthLimit));
}
bool TLMNativeJPEG::Decomp_StartDecompress() {
  // Colour space, scale and DCT method must be set between Decomp_ReadHeader, which puts in
  // defaults, and this call, which fixes them.
  return CallGuarded<jpeg_start_decompress>(
             &s->err, [this] { Raise(); }, &s->d) != FALSE;
}
// The output sizes are final once decompression has started; they include the scaling, unlike the
// image width and height below.
int32_t TLMNativeJPEG::Decomp_GetOutputWidth() const { return s->d.output_width; }
int32_t TLMNativeJPEG::Decomp_GetOutputHeight() const { return s->d.output_height; }
int32_t TLMNativeJPEG::Decomp_GetOutputComponents() const { return s->d.output_components; }
int32_t TLMNativeJPEG::Decomp_GetOutputScanline() const { return s->d.output_scanline; }
int32_t TLMNativeJPEG::Decomp_ReadScanlines(uint8_t** rows, int32_t count) {
  // May deliver fewer rows than asked for, so callers go by the returned count.
  return static_cast<int32_t>(CallGuarded<jpeg_read_scanlines>(
      &s->err, [this] { Raise(); }, &s->d, static_cast<JSAMPARRAY>(rows),
      static_cast<JDIMENSION>(count)));
}
bool TLMNativeJPEG::Decomp_FinishDecompress() {
  // The library raises an error here if rows are still unread.
  return CallGuarded<jpeg_finish_decompress>(
             &s->err, [this] { Raise(); }, &s->d) != FALSE;
}
void TLMNativeJPEG::Decomp_SetOutColorSpace(TLMJpegColorSpace cs) {
  s->d.out_color_space = ToLib(cs);
}
TLMJpegColorSpace TLMNativeJPEG::Decomp_GetOutColorSpace() const {
  return FromLib(s->d.out_color_space);
}
TLMJpegColorSpace TLMNativeJPEG::Decomp_GetJpegColorSpace() const {
  return FromLib(s->d.jpeg_color_space);
}
void TLMNativeJPEG::Decomp_SetDCTMethod(TLMJpegDCT m) { s->d.dct_method = ToLib(m); }
int32_t TLMNativeJPEG::Decomp_GetDensityUnit() const { return s->d.density_unit; }
int32_t TLMNativeJPEG::Decomp_GetXDensity() const { return s->d.X_density; }
int32_t TLMNativeJPEG::Decomp_GetYDensity() const { return s->d.Y_density; }
bool TLMNativeJPEG::Decomp_GetProgressiveMode() const { return s->d.progressive_mode != FALSE; }
bool TLMNativeJPEG::Decomp_GetArithCode() const { return s->d.arith_code != FALSE; }
int32_t TLMNativeJPEG::Decomp_GetImageWidth() const { return s->d.image_width; }
int32_t TLMNativeJPEG::Decomp_GetImageHeight() const { return s->d.image_height; }
// The output size is rounded up: at 1/8 a width of 1001 becomes 126.
void TLMNativeJPEG::Decomp_SetScale(uint32_t numerator, uint32_t denominator) {
  s->d.scale_num = numerator;
  s->d.scale_denom = denominator;
}
// The list belongs to the library and goes away when decompression is finished or destroyed, so
// copy what is needed before that. The order is that of the file, and null ends it.
const TLMJpegSavedMarker* TLMNativeJPEG::Decomp_GetMarkerList() const {
  return reinterpret_cast<const TLMJpegSavedMarker*>(s->d.marker_list);
}
int32_t TLMNativeJPEG::GetMarkerID(const TLMJpegSavedMarker* m) const {
  return reinterpret_cast<const jpeg_marker_struct*>(m)->marker;
}
const uint8_t* TLMNativeJPEG::GetMarkerData(const TLMJpegSavedMarker* m) const {
  return reinterpret_cast<const jpeg_marker_struct*>(m)->data;
}
uint32_t TLMNativeJPEG::GetMarkerLength(const TLMJpegSavedMarker* m) const {
  // data_length is what was kept (the segment may have been longer).
  return reinterpret_cast<const jpeg_marker_struct*>(m)->data_length;
}
const TLMJpegSavedMarker* TLMNativeJPEG::GetMarkerNext(const TLMJpegSavedMarker* m) const {
  return reinterpret_cast<const TLMJpegSavedMarker*>(
      reinterpret_cast<const jpeg_marker_struct*>(m)->next);
}
bool TLMNativeJPEG::HasMarkers() const { return s->d.marker_list != nullptr; }

// --- compression --------------------------------------------------------------
bool TLMNativeJPEG::Comp_AllocCompStruct() {
  // As for reading, clear first, then attach the error manager, create, and attach the stream.
  std::memset(&s->c, 0, sizeof s->c);
  s->haveC = true;
  return true;
}
void TLMNativeJPEG::Comp_FreeCompStruct() {
  Comp_DestroyCompress();
  s->haveC = false;
}
void TLMNativeJPEG::Comp_SetErrorManager() { s->c.err = &s->err.pub; }
void TLMNativeJPEG::Comp_CreateCompress() {
  CallGuarded<jpeg_CreateCompress>(
      &s->err, [this] { Raise(); }, &s->c, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
  s->createdC = true;
}
void TLMNativeJPEG::Comp_DestroyCompress() {
  if (s->createdC) {
    // Detaches the destination, which is a member of State and not the library's to manage.
    s->c.dest = nullptr;
    jpeg_destroy_compress(&s->c);
    s->createdC = false;
  }
}
// Call after Comp_CreateCompress, which clears the destination pointer. The stream is borrowed and
// must outlive the compression.
void TLMNativeJPEG::Comp_SetupWriteStream(TLMOutStream* stream, bool* aborting) {
  if (s->dstBuffer.empty()) s->dstBuffer.resize(kStreamBufferSize);
  std::memset(&s->dst, 0, sizeof s->dst);
  s->dst.pub.init_destination = DestInit;
  s->dst.pub.empty_output_buffer = DestEmpty;
  s->dst.pub.term_destination = DestTerm;
  s->dst.stream = stream;
  s->dst.aborting = aborting;
  s->dst.buffer = s->dstBuffer.data();
  s->c.dest = &s->dst.pub;
}
void TLMNativeJPEG::Comp_CleanupWriteStream() {
  s->dstBuffer.clear();
  s->dstBuffer.shrink_to_fit();
}
void TLMNativeJPEG::Comp_SetImageWidth(int32_t v) { s->c.image_width = v; }
void TLMNativeJPEG::Comp_SetImageHeight(int32_t v) { s->c.image_height = v; }
void TLMNativeJPEG::Comp_SetInputComponents(int32_t v) { s->c.input_components = v; }
// Size, component count and this input colour space describe the rows and must be in place before
// Comp_SetDefaults, which chooses the file's colour space from it.
void TLMNativeJPEG::Comp_SetInColorSpace(TLMJpegColorSpace cs) { s->c.in_color_space = ToLib(cs); }
void TLMNativeJPEG::Comp_SetColorSpace(TLMJpegColorSpace cs) {
  // Also resets the sampling factors and the JFIF header choice, so set those afterwards.
  CallGuarded<jpeg_set_colorspace>(
      &s->err, [this] { Raise(); }, &s->c, ToLib(cs));
}
void TLMNativeJPEG::Comp_SetDefaults() {
  // Overwrites quality, density, sampling and coding options, so every setter for these has to
  // follow it.
  CallGuarded<jpeg_set_defaults>(
      &s->err, [this] { Raise(); }, &s->c);
}
void TLMNativeJPEG::Comp_SetDensityUnit(int32_t v) { s->c.density_unit = static_cast<UINT8>(v); }
void TLMNativeJPEG::Comp_SetXDensity(int32_t v) { s->c.X_density = static_cast<UINT16>(v); }
void TLMNativeJPEG::Comp_SetYDensity(int32_t v) { s->c.Y_density = static_cast<UINT16>(v); }
void TLMNativeJPEG::Comp_SetDCTMethod(TLMJpegDCT m) { s->c.dct_method = ToLib(m); }
void TLMNativeJPEG::Comp_SetOptimizeCoding(bool v) { s->c.optimize_coding = v ? TRUE : FALSE; }
void TLMNativeJPEG::Comp_SetSmoothingFactor(int32_t v) {
  // The library accepts 0 to 100, so other values are pulled to the nearer end.
  s->c.smoothing_factor = v < 0 ? 0 : (v > 100 ? 100 : v);
}
void TLMNativeJPEG::Comp_SetQuality(int32_t quality, bool forceBaseline) {
  // forceBaseline keeps quantization entries at 255 or below, which baseline decoders need at very
  // low quality.
  CallGuarded<jpeg_set_quality>(
      &s->err, [this] { Raise(); }, &s->c, static_cast<int>(quality), forceBaseline ? TRUE : FALSE);
}
void TLMNativeJPEG::Comp_SetSampleFactor(int32_t component, int32_t h, int32_t v) {
  // The component table exists only after Comp_SetDefaults; a call before that, or for a component
  // the picture lacks, is ignored.
  if (component < 0 || component >= s->c.num_components || !s->c.comp_info) return;
  s->c.comp_info[component].h_samp_factor = h;
  s->c.comp_info[component].v_samp_factor = v;
}
void TLMNativeJPEG::Comp_SetWriteJFIFHeader(bool v) { s->c.write_JFIF_header = v ? TRUE : FALSE; }
void TLMNativeJPEG::Comp_SimpleProgression() {
  // The scan script depends on the components, so the colour space must be final by now.
  CallGuarded<jpeg_simple_progression>(
      &s->err, [this] { Raise(); }, &s->c);
}
void TLMNativeJPEG::Comp_StartCompress(bool writeAllTables) {
  CallGuarded<jpeg_start_compress>(
      &s->err, [this] { Raise(); }, &s->c, writeAllTables ? TRUE : FALSE);
}
void TLMNativeJPEG::Comp_WriteMarker(int32_t code, const uint8_t* data, uint32_t length) {
  // Allowed between Comp_StartCompress and the first row. A segment's 16-bit length counts its own
  // two bytes, which leaves 65533 for data; anything longer is cut, so callers split large blocks
  // themselves.
  CallGuarded<jpeg_write_marker>(
      &s->err, [this] { Raise(); }, &s->c, static_cast<int>(code), static_cast<const JOCTET*>(data),
      length > 65533 ? 65533u : length);
}
int32_t TLMNativeJPEG::Comp_GetNextScanlineIndex() const {
  return static_cast<int32_t>(s->c.next_scanline);
}
int32_t TLMNativeJPEG::Comp_WriteScanlines(uint8_t** rows, int32_t count) {
  return static_cast<int32_t>(CallGuarded<jpeg_write_scanlines>(
      &s->err, [this] { Raise(); }, &s->c, static_cast<JSAMPARRAY>(rows),
      static_cast<JDIMENSION>(count)));
}
void TLMNativeJPEG::Comp_FinishCompress() {
  // Flushes the rest of the buffer through DestTerm. A failed write does not throw here, so the
  // aborting flag must be checked afterwards.
  CallGuarded<jpeg_finish_compress>(
      &s->err, [this] { Raise(); }, &s->c);
}

void TLMNativeJPEG::SetMaxMemory(int64_t bytes) {
  // The memory manager exists only between creation and destruction, so a limit set before
  // creation has no effect.
  if (s->createdD && s->d.mem) s->d.mem->max_memory_to_use = static_cast<long>(bytes);
  if (s->createdC && s->c.mem) s->c.mem->max_memory_to_use = static_cast<long>(bytes);
}
