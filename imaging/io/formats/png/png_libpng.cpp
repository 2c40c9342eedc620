/*
 * Wraps libpng's C interface for reading and writing PNG in two classes whose State holds the
 * library's structures and the data they point to. Library errors leave by longjmp; calls made
 * through CallGuarded catch that jump and turn it into a C++ exception once the library's frames
 * are gone. Reading runs from create, read function and readInfo through the transformations and
 * readUpdateInfo to the rows and readEnd. Writing sets the header first, then the other chunks,
 * then writes info, rows and end. Streams and abort flags belong to the caller and must outlive
 * their use here.
 */
#include "imaging/io/formats/png/png_libpng.h"

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <type_traits>

namespace {

// Handed to libpng as its error pointer, so its address must not change while the png structure
// lives; State sits behind a unique_ptr for that.
struct ErrorContext {
  bool* aborting = nullptr;
  char message[160] = {0};
};

// Notes the message and jumps to the setjmp in Guarded. libpng does not allow an error handler to
// return, so the jump is taken for every message.
void ErrorHandler(png_structp png, png_const_charp msg) {
  auto* e = static_cast<ErrorContext*>(png_get_error_ptr(png));
  if (e) {
    // Copies at most 159 characters; the last byte stays the zero it was initialised with, so a
    // longer message is cut but still terminated.
    std::strncpy(e->message, msg ? msg : "", sizeof e->message - 1);
    // This one message leaves the abort flag alone, though the call still fails and the reader
    // still throws with that text.
    if (e->aborting && std::strcmp(e->message, "Extra compressed data") != 0) *e->aborting = true;
  }
  png_longjmp(png, 1);
}
// Warnings are dropped; without a handler libpng would print them to stderr.
void WarningHandler(png_structp, png_const_charp) {}

// The library sizes some buffers from lengths in the file before reading
// them; no single block of a read or a write needs more than this.
constexpr png_alloc_size_t kMaxLibraryBlock = png_alloc_size_t(256) << 20;
// Blocks above 256 MiB (268435456 bytes) get a null pointer, which libpng treats like memory
// running out. Memory comes from malloc because Release gives it back with free.
png_voidp Allocate(png_structp, png_alloc_size_t size) {
  return size <= kMaxLibraryBlock ? std::malloc(size) : nullptr;
}
void Release(png_structp, png_voidp p) { std::free(p); }

// Runs fn(arg) with the library's error landing here. Owns no C++ objects,
// so the jump skips no destructor; fn touches plain data only.
using GuardFn = void (*)(void*);
// Returns true when fn ran to its end and false when the library jumped out of it. The jump target
// is good only while this function is on the stack.
bool Guarded(png_structp png, GuardFn fn, void* arg) {
  if (setjmp(png_jmpbuf(png))) return false;
  fn(arg);
  return true;
}

// Calls the library's Fn(args...) through Guarded on png's error exit,
// calling fail() when it fires. Arguments are plain values held in a struct,
// so nothing with a destructor lies between the setjmp and the jump.
template <auto Fn, typename Fail, typename... Args>
void CallGuarded(png_structp png, Fail fail, Args... args) {
  // The arguments are held by value, but pointers among them still refer to the caller's data,
  // which must last for the call. Callers cast each argument to the exact parameter type where
  // deduction would give another, as with nullptr.
  struct A {
    std::tuple<Args...> args;
  } a{{args...}};
  // The lambda captures nothing, so it converts to a plain function pointer and finds its
  // arguments through p. fail() runs after Guarded has returned, in ordinary C++ code, and may
  // therefore throw.
  if (!Guarded(
          png, [](void* p) { std::apply(Fn, static_cast<A*>(p)->args); }, &a))
    fail();
}

// Supplies exactly length bytes or raises a library error. An exception from the stream must not
// travel through libpng's C frames, so it becomes a failed read, and png_error is called only
// after the catch block is left.
void ReadHandler(png_structp png, png_bytep data, size_t length) {
  auto* src = static_cast<TLMInStream*>(png_get_io_ptr(png));
  int64_t n = -1;
  try {
    n = src->Read(data, static_cast<int64_t>(length));
  } catch (...) {
    n = -1;
  }
  if (n != static_cast<int64_t>(length)) png_error(png, "Read Error");
}

struct WriteContext {
  TLMOutStream* sink = nullptr;
  bool* aborting = nullptr;
};
// A failed write only sets the abort flag; libpng is not told and carries on. Callers learn of it
// from the flag, not from an exception. The stream's exceptions are held back here for the same
// reason as in ReadHandler.
void WriteHandler(png_structp png, png_bytep data, size_t length) {
  auto* w = static_cast<WriteContext*>(png_get_io_ptr(png));
  bool ok = false;
  try {
    ok = w->sink->Write(data, static_cast<int64_t>(length));
  } catch (...) {
    ok = false;
  }
  if (!ok && w->aborting) *w->aborting = true;
}
// Does nothing, but has to exist: given a null flush function, libpng falls back on one that
// treats the io pointer as a FILE.
void FlushHandler(png_structp) {}

}  // namespace

// --- reading ----------------------------------------------------------------
struct TLMNativePngR::State {
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_infop endInfo = nullptr;
  ErrorContext err;
  // Cursors of the palette and text getters, moved by the Next methods and set back to 0 by
  // Decomp_getPalette and Decomp_getText.
  int paletteIndex = 0;
  int textIndex = 0;
};

TLMNativePngR::TLMNativePngR() : s(std::make_unique<State>()) {}
TLMNativePngR::~TLMNativePngR() { Decomp_destroy(); }

// Throws the text ErrorHandler stored just before the jump.
void TLMNativePngR::Raise() { throw ELMPngError(s->err.message); }

// May be called again or after a failed create, since the pointers are cleared and libpng accepts
// a null info structure.
void TLMNativePngR::Decomp_destroy() {
  if (s->png) png_destroy_read_struct(&s->png, &s->info, &s->endInfo);
  s->png = nullptr;
  s->info = s->endInfo = nullptr;
}

// On false, whatever was already created stays in State for Decomp_destroy to free.
bool TLMNativePngR::Decomp_create(bool* aborting) {
  s->err.aborting = aborting;
  s->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &s->err, ErrorHandler, WarningHandler,
                                    nullptr, Allocate, Release);
  if (!s->png) return false;
  s->info = png_create_info_struct(s->png);
  s->endInfo = png_create_info_struct(s->png);
  if (!s->info || !s->endInfo) return false;
  // Check-sums are checked; large dimensions are ours to refuse.
  png_set_user_limits(s->png, 0x7FFFFFFF, 0x7FFFFFFF);
  return true;
}

void TLMNativePngR::Decomp_setReadFunction(TLMInStream* source) {
  png_set_read_fn(s->png, source, ReadHandler);
}

void TLMNativePngR::Decomp_readInfo() {
  CallGuarded<png_read_info>(
      s->png, [this] { Raise(); }, s->png, s->info);
}

// Without a header read by Decomp_readInfo the result is a default TLMPngHeader.
TLMPngHeader TLMNativePngR::Decomp_getIHDR() {
  TLMPngHeader h;
  png_uint_32 w = 0, ht = 0;
  int depth = 0, ct = 0, il = 0, comp = 0, filt = 0;
  if (png_get_IHDR(s->png, s->info, &w, &ht, &depth, &ct, &il, &comp, &filt)) {
    h.width = w, h.height = ht, h.bitDepth = depth, h.colorType = ct, h.interlaceType = il;
    h.compression = comp, h.filter = filt;
  }
  return h;
}

int32_t TLMNativePngR::Decomp_getText() {
  png_textp text = nullptr;
  int n = 0;
  png_get_text(s->png, s->info, &text, &n);
  s->textIndex = 0;
  return n;
}

// Returns false and leaves the arguments untouched when there is no bKGD chunk. Which values count
// depends on the colour type: index for palette pictures, gray or the three colours otherwise.
bool TLMNativePngR::Decomp_getBackground(uint16_t& red, uint16_t& green, uint16_t& blue,
                                         uint16_t& gray, uint8_t& index) {
  png_color_16p bg = nullptr;
  if (!png_get_bKGD(s->png, s->info, &bg) || !bg) return false;
  red = bg->red, green = bg->green, blue = bg->blue, gray = bg->gray, index = bg->index;
  return true;
}

// The setters from here on only register a transformation; they belong between Decomp_readInfo and
// Decomp_readUpdateInfo, which puts them into effect.
void TLMNativePngR::Decomp_setExpand() { png_set_expand(s->png); }
void TLMNativePngR::Decomp_setStrip16() { png_set_strip_16(s->png); }
void TLMNativePngR::Decomp_setPacking() { png_set_packing(s->png); }
void TLMNativePngR::Decomp_setGrayToRGB() { png_set_gray_to_rgb(s->png); }
void TLMNativePngR::Decomp_setBGR() { png_set_bgr(s->png); }
void TLMNativePngR::Decomp_setSwap() { png_set_swap(s->png); }
void TLMNativePngR::Decomp_setTRNStoAlpha() { png_set_tRNS_to_alpha(s->png); }
// Returns the number of passes, 7 for an Adam7 picture and 1 otherwise; the caller reads all rows
// that many times.
int32_t TLMNativePngR::Decomp_setInterlaceHandling() { return png_set_interlace_handling(s->png); }
// Afterwards the channel count and row bytes describe the transformed rows, so row buffers have to
// be sized after this call.
void TLMNativePngR::Decomp_readUpdateInfo() {
  CallGuarded<png_read_update_info>(
      s->png, [this] { Raise(); }, s->png, s->info);
}
// Gives 0 when the file has no pHYs chunk or its unit is not the metre.
uint32_t TLMNativePngR::Decomp_getXPixelsPerMeter() {
  return png_get_x_pixels_per_meter(s->png, s->info);
}
uint32_t TLMNativePngR::Decomp_getYPixelsPerMeter() {
  return png_get_y_pixels_per_meter(s->png, s->info);
}
int32_t TLMNativePngR::Decomp_getPalette() {
  png_colorp pal = nullptr;
  int n = 0;
  s->paletteIndex = 0;
  if (!png_get_PLTE(s->png, s->info, &pal, &n)) return 0;
  return n;
}
// Entry at the cursor, reordered from libpng's red, green, blue to the blue, green, red of TRGB.
// Past the last entry it gives black.
TRGB TLMNativePngR::getPalette() {
  png_colorp pal = nullptr;
  int n = 0;
  if (!png_get_PLTE(s->png, s->info, &pal, &n) || s->paletteIndex >= n) return TRGB{0, 0, 0};
  const png_color& c = pal[s->paletteIndex];
  return TRGB{c.blue, c.green, c.red};
}
void TLMNativePngR::getPaletteNext() { ++s->paletteIndex; }
int32_t TLMNativePngR::Decomp_getInterlaceType() { return png_get_interlace_type(s->png, s->info); }
int32_t TLMNativePngR::Decomp_getChannels() { return png_get_channels(s->png, s->info); }
int64_t TLMNativePngR::Decomp_getRowBytes() {
  return static_cast<int64_t>(png_get_rowbytes(s->png, s->info));
}

// Reads the next count rows of the current pass into the caller's buffers; the null is libpng's
// optional second set of rows.
void TLMNativePngR::Decomp_readRows(uint8_t** rows, uint32_t count) {
  CallGuarded<png_read_rows>(
      s->png, [this] { Raise(); }, s->png, static_cast<png_bytepp>(rows),
      static_cast<png_bytepp>(nullptr), static_cast<png_uint_32>(count));
}

// Chunks found after the image data go into endInfo, apart from those in info.
void TLMNativePngR::Decomp_readEnd() {
  CallGuarded<png_read_end>(
      s->png, [this] { Raise(); }, s->png, s->endInfo);
}

// The table holds alpha values of palette entries. For a grey or RGB picture libpng reports a
// single transparent colour instead, so the count can be above 0 while the table is empty.
int32_t TLMNativePngR::Decomp_getTRNS(std::vector<uint8_t>& table) {
  png_bytep trans = nullptr;
  int n = 0;
  png_color_16p color = nullptr;
  table.clear();
  if (!png_get_tRNS(s->png, s->info, &trans, &n, &color)) return 0;
  if (trans && n > 0) table.assign(trans, trans + n);
  return n;
}

// png_sig_cmp gives 0 for a match, hence the comparison.
bool TLMNativePngR::sigCmp(const uint8_t* bytes, int32_t start, int32_t count) {
  return png_sig_cmp(bytes, static_cast<size_t>(start), static_cast<size_t>(count)) == 0;
}

std::string TLMNativePngR::getTextKey() {
  png_textp text = nullptr;
  int n = 0;
  png_get_text(s->png, s->info, &text, &n);
  if (s->textIndex >= n || !text[s->textIndex].key) return {};
  return text[s->textIndex].key;
}
std::string TLMNativePngR::getTextText() {
  png_textp text = nullptr;
  int n = 0;
  png_get_text(s->png, s->info, &text, &n);
  if (s->textIndex >= n || !text[s->textIndex].text) return {};
  const png_text& t = text[s->textIndex];
  // libpng keeps the length of international text (iTXt) in a field of its own; the other one
  // serves tEXt and zTXt.
  const size_t len = t.compression >= PNG_ITXT_COMPRESSION_NONE ? t.itxt_length : t.text_length;
  return std::string(t.text, len);
}
void TLMNativePngR::getTextNext() { ++s->textIndex; }

bool TLMNativePngR::Decomp_getExif(std::vector<uint8_t>& exif) {
  png_uint_32 n = 0;
  png_bytep data = nullptr;
  if (!png_get_eXIf_1(s->png, s->info, &n, &data) || !data || n == 0) return false;
  // The bytes belong to libpng's info structure, so the caller gets a copy that outlasts it.
  exif.assign(data, data + n);
  return true;
}

// Zero or a negative value keeps libpng's own limit.
void TLMNativePngR::SetChunkMallocMax(int64_t bytes) {
  if (bytes > 0) png_set_chunk_malloc_max(s->png, static_cast<png_alloc_size_t>(bytes));
}

// --- writing ----------------------------------------------------------------
struct TLMNativePngW::State {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ErrorContext err;
  WriteContext io;
  std::vector<png_color> palette;
  std::vector<uint8_t> trns;
  std::vector<png_text> texts;
  // Owns the characters that the key and text pointers in texts refer to; resizing it would leave
  // those pointers dangling.
  std::vector<std::string> textStore;
  std::vector<uint8_t> exif, icc;
};

TLMNativePngW::TLMNativePngW() : s(std::make_unique<State>()) {}
TLMNativePngW::~TLMNativePngW() { Comp_destroy(); }

// Unlike the reader's, this exception carries a fixed message.
void TLMNativePngW::Raise() { throw EInvalidGraphic("Error on creating PNG"); }

void TLMNativePngW::Comp_destroy() {
  if (s->png) png_destroy_write_struct(&s->png, &s->info);
  s->png = nullptr;
  s->info = nullptr;
}

// The abort flag goes to the write context only, so a failed stream write sets it while library
// errors reach the caller through Raise.
bool TLMNativePngW::Comp_create(bool* aborting) {
  s->io.aborting = aborting;
  s->png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &s->err, ErrorHandler, WarningHandler,
                                     nullptr, Allocate, Release);
  if (!s->png) return false;
  s->info = png_create_info_struct(s->png);
  return s->info != nullptr;
}

// libpng gets the address of io, not the stream itself, so that WriteHandler can reach the abort
// flag as well.
void TLMNativePngW::Comp_setWriteFunction(TLMOutStream* sink) {
  s->io.sink = sink;
  png_set_write_fn(s->png, &s->io, WriteHandler, FlushHandler);
}

void TLMNativePngW::setPalette(const TRGB* entries, int32_t count) {
  s->palette.resize(count);
  // Named fields are used because TRGB stores blue first and png_color red first.
  for (int32_t i = 0; i < count; ++i)
    s->palette[i] = png_color{entries[i].r, entries[i].g, entries[i].b};
  CallGuarded<png_set_PLTE>(
      s->png, [this] { Raise(); }, s->png, s->info, s->palette.data(), static_cast<int>(count));
}

void TLMNativePngW::setTRNS(const uint8_t* table, int32_t count) {
  s->trns.assign(table, table + count);
  CallGuarded<png_set_tRNS>(
      s->png, [this] { Raise(); }, s->png, s->info, s->trns.data(), static_cast<int>(count),
      static_cast<png_color_16p>(nullptr));
}

// Has to come before the other chunk setters, some of which check their data against the colour
// type and bit depth.
void TLMNativePngW::setIHDR(const TLMPngHeader& h) {
  CallGuarded<png_set_IHDR>(
      s->png, [this] { Raise(); }, s->png, s->info, h.width, h.height, h.bitDepth, h.colorType,
      h.interlaceType, h.compression, h.filter);
}

void TLMNativePngW::setPHYS(uint32_t x, uint32_t y, int32_t unit) {
  png_set_pHYs(s->png, s->info, x, y, unit);
}
void TLMNativePngW::setFilter(int32_t method, int32_t filters) {
  png_set_filter(s->png, method, filters);
}
void TLMNativePngW::setBackground(int32_t index, TRGB colour, uint16_t gray) {
  png_color_16 bg{};
  bg.index = static_cast<png_byte>(index);
  // All forms are filled in; libpng writes the one that fits the colour type.
  bg.red = colour.r, bg.green = colour.g, bg.blue = colour.b, bg.gray = gray;
  png_set_bKGD(s->png, s->info, &bg);
}
void TLMNativePngW::setBackground16(TRGB48 colour) {
  png_color_16 bg{};
  bg.red = colour.r, bg.green = colour.g, bg.blue = colour.b;
  png_set_bKGD(s->png, s->info, &bg);
}
void TLMNativePngW::setCompressionLevel(int32_t level) {
  // Levels are clamped to 0 to 9, so -1 means no compression here and not zlib's default.
  png_set_compression_level(s->png, level < 0 ? 0 : (level > 9 ? 9 : level));
}
void TLMNativePngW::setBGR() { png_set_bgr(s->png); }

void TLMNativePngW::Comp_writeInfo() {
  CallGuarded<png_write_info>(
      s->png, [this] { Raise(); }, s->png, s->info);
}
int32_t TLMNativePngW::Comp_setInterlaceHandling() { return png_set_interlace_handling(s->png); }
void TLMNativePngW::Comp_writeRows(uint8_t** rows, uint32_t count) {
  CallGuarded<png_write_rows>(
      s->png, [this] { Raise(); }, s->png, static_cast<png_bytepp>(rows),
      static_cast<png_uint_32>(count));
}
// Closes the file after the last row.
void TLMNativePngW::Comp_writeEnd() {
  // The library would write eXIf once more after the image data.
  if (!s->exif.empty()) png_set_invalid(s->png, s->info, PNG_INFO_eXIf);
  CallGuarded<png_write_end>(
      s->png, [this] { Raise(); }, s->png, s->info);
}
void TLMNativePngW::Comp_setText() {
  if (s->texts.empty()) return;
  CallGuarded<png_set_text>(
      s->png, [this] { Raise(); }, s->png, s->info, s->texts.data(),
      static_cast<int>(s->texts.size()));
}
// Starts a list of count empty texts. The order is createTextList, textListSet for the entries,
// Comp_setText, then destroyTextList, which is possible because libpng copies the texts.
void TLMNativePngW::createTextList(int32_t count) {
  s->texts.assign(count, png_text{});
  s->textStore.assign(size_t(count) * 2, std::string());
}
void TLMNativePngW::textListSet(int32_t index, int32_t compression, const std::string& text,
                                const std::string& key) {
  if (index < 0 || index >= int32_t(s->texts.size())) return;
  // Keywords are 1 to 79 Latin-1 characters.
  std::string k = key.substr(0, 79);
  if (k.empty()) k = "Comment";
  // Two strings serve one text, key then value: text 3 uses strings 6 and 7. Both are stored
  // before their addresses are taken below.
  s->textStore[size_t(index) * 2] = k;
  s->textStore[size_t(index) * 2 + 1] = text;
  png_text& t = s->texts[index];
  t.compression = compression;
  t.key = s->textStore[size_t(index) * 2].data();
  t.text = s->textStore[size_t(index) * 2 + 1].data();
  t.text_length = text.size();
}
void TLMNativePngW::destroyTextList() {
  s->texts.clear();
  s->textStore.clear();
}
void TLMNativePngW::setExif(const std::vector<uint8_t>& exif) {
  if (exif.empty() || exif.size() > 0x7FFFFFFF) return;
  // The copy also tells Comp_writeEnd that an eXIf chunk was set.
  s->exif = exif;
  CallGuarded<png_set_eXIf_1>(
      s->png, [this] { Raise(); }, s->png, s->info, static_cast<png_uint_32>(s->exif.size()),
      s->exif.data());
}
// Returns whether the profile was really attached; a refusal by the library comes back as false
// and not as an exception.
bool TLMNativePngW::setICCP(const std::vector<uint8_t>& profile) {
  if (profile.empty() || profile.size() > 0x7FFFFFFF) return false;
  s->icc = profile;
  bool ok = true;
  // A refused profile is left out; it does not fail the write.
  const bool before = s->err.aborting ? *s->err.aborting : false;
  CallGuarded<png_set_iCCP>(
      s->png, [&ok] { ok = false; }, s->png, s->info, static_cast<png_const_charp>("ICC profile"),
      PNG_COMPRESSION_TYPE_BASE, static_cast<png_const_bytep>(s->icc.data()),
      static_cast<png_uint_32>(s->icc.size()));
  if (!ok && s->err.aborting) *s->err.aborting = before;
  // libpng can also drop a profile with a mere warning, which is silenced here, so the info
  // structure is asked whether it took it.
  return ok && png_get_valid(s->png, s->info, PNG_INFO_iCCP) != 0;
}
