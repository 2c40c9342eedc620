// The stand-ins of the lazily loaded codecs (lazy_codecs.h) and the loading
// of their module.
#include "cli/lazy/lazy_codecs.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <string>

#include "imaging/io/lmformats.h"

#if QUILLON_HAVE_HEIF
#include "imaging/io/formats/heif/heif_private.h"
#endif
#if QUILLON_HAVE_JXL
#include "imaging/io/formats/jxl/jxl_private.h"
#endif
#if QUILLON_HAVE_RAW
#include "imaging/io/formats/raw/raw_private.h"
#endif

namespace {

// Both are written only inside Codecs()' call_once and read after it has returned, so they need no
// lock of their own. gLoadError tells ReadLazily why gCodecs stayed null.
const TLMLazyCodecs* gCodecs = nullptr;
std::string gLoadError;

// The folder of the running program.
std::string ProgramFolder() {
  // readlink adds no terminating zero, so the string is built from the returned length.
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  // On failure the modules are looked for relative to the current directory.
  if (n <= 0) return ".";
  std::string path(buf, size_t(n));
  const size_t slash = path.rfind('/');
  // A program in the root folder, "/prog", gives an empty folder; Codecs() adds the "/" itself, so
  // the path still comes out as "/name".
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Loads the module once, from beside the program or from where it is
// installed; nullptr (and gLoadError) when neither loads.
const TLMLazyCodecs* Codecs() {
  static std::once_flag once;
  // The outcome is kept for the life of the process: a failed load is not tried again, and every
  // later caller gets the same nullptr and reason.
  std::call_once(once, [] {
    const std::string folder = ProgramFolder();
    for (const char* name : {QUILLON_CODEC_MODULE, QUILLON_CODEC_MODULE_INSTALLED}) {
      const std::string path = folder + "/" + name;
      // Only a missing file passes the search on to the next place. A module that is there but
      // does not load ends it, so that its own error is the one reported.
      if (::access(path.c_str(), F_OK) != 0) continue;
      // RTLD_NOW makes an unresolved symbol fail here, with a message, instead of in the middle of
      // a picture. The handle is not closed after success, since the table's functions live in the
      // module.
      void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) {
        const char* why = ::dlerror();
        gLoadError = why ? why : path;
        return;
      }
      auto table = reinterpret_cast<TLMLazyCodecTable>(::dlsym(handle, kLMLazyCodecTableName));
      if (table == nullptr) {
        gLoadError = path + ": not a codec module of this program";
        return;
      }
      gCodecs = table();
      return;
    }
    gLoadError = std::string(QUILLON_CODEC_MODULE) + " is not installed beside the program";
  });
  return gCodecs;
}

// The table's member is a template argument, so each instance is a plain function that
// LMRegisterCodec can take, and the module loads only when one is called.
template <TLMReadFunc TLMLazyCodecs::*Read>
bool ReadLazily(TLMInStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress) {
  const TLMLazyCodecs* c = Codecs();
  if (c == nullptr || c->*Read == nullptr) {
    params.ReadError =
        "cannot load the codec: " + (c ? std::string("not in the module") : gLoadError);
    return progress.Abort();
  }
  return (c->*Read)(s, bmp, params, progress);
}

template <TLMWriteFunc TLMLazyCodecs::*Write>
bool WriteLazily(TLMOutStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress) {
  const TLMLazyCodecs* c = Codecs();
  if (c == nullptr || c->*Write == nullptr) return progress.Abort();
  return (c->*Write)(s, bmp, params, progress);
}

#if QUILLON_HAVE_TIFF
// The TIFF codec's check opens the file with libtiff after the byte order
// and the magic number; only a file that has them loads the module.
bool DetectTiffLazily(TLMInStream& s) {
  uint8_t h[8];
  if (s.Peek(h, 8) != 8) return false;
  const bool le = h[0] == 'I' && h[1] == 'I', be = h[0] == 'M' && h[1] == 'M';
  if (!le && !be) return false;
  // Read in the file's own byte order: "II" 2A 00 and "MM" 00 2A both give 42. 43 is BigTIFF.
  const int magic = le ? h[2] | (h[3] << 8) : (h[2] << 8) | h[3];
  if (magic != 42 && magic != 43) return false;
  const TLMLazyCodecs* c = Codecs();
  // Without a usable module the file is simply not recognised as a TIFF here.
  return c != nullptr && c->DetectTIFF != nullptr && c->DetectTIFF(s);
}
#endif

// A codec the program does not hold itself (its registration left the
// format without a reader).
bool Missing(TIOFileType type) {
  const TLMFileFormatInfo* info = LMFileFormatInfo(type);
  return info != nullptr && info->ReadFunction == nullptr;
}

}  // namespace

// Loads nothing itself. It must run after the program's own codecs are registered, since Missing
// judges by the readers present at that moment.
void LMRegisterLazyCodecs() {
#if QUILLON_HAVE_TIFF
  if (Missing(ioTIFF))
    LMRegisterCodec(ioTIFF, ReadLazily<&TLMLazyCodecs::ReadTIFF>,
                    WriteLazily<&TLMLazyCodecs::WriteTIFF>, DetectTiffLazily);
#endif
#if QUILLON_HAVE_JPEG2000
  if (Missing(ioJP2))
    LMRegisterCodec(ioJP2, ReadLazily<&TLMLazyCodecs::ReadJP2>,
                    WriteLazily<&TLMLazyCodecs::WriteJP2>, nullptr);
  if (Missing(ioJ2K))
    LMRegisterCodec(ioJ2K, ReadLazily<&TLMLazyCodecs::ReadJ2K>,
                    WriteLazily<&TLMLazyCodecs::WriteJ2K>, nullptr);
#endif
#if QUILLON_HAVE_WEBP
  if (Missing(ioWEBP))
    LMRegisterCodec(ioWEBP, ReadLazily<&TLMLazyCodecs::ReadWebP>,
                    WriteLazily<&TLMLazyCodecs::WriteWebP>, nullptr);
#endif
#if QUILLON_HAVE_HEIF
  if (Missing(ioHEIF))
    LMRegisterCodec(ioHEIF, ReadLazily<&TLMLazyCodecs::ReadHEIF>,
                    WriteLazily<&TLMLazyCodecs::WriteHEIF>, LMDetectHEIF);
#endif
#if QUILLON_HAVE_JXL
  if (Missing(ioJXL))
    LMRegisterCodec(ioJXL, ReadLazily<&TLMLazyCodecs::ReadJXL>,
                    WriteLazily<&TLMLazyCodecs::WriteJXL>, LMDetectJXL);
#endif
#if QUILLON_HAVE_RAW
  // Camera raw is read only, so no writer is given.
  if (Missing(ioRAW))
    LMRegisterCodec(ioRAW, ReadLazily<&TLMLazyCodecs::ReadRAW>, nullptr, LMDetectCameraRaw);
#endif
}
