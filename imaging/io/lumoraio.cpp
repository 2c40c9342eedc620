#include "imaging/io/lumoraio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

#include "imaging/buffer/lmbinding.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmstoragelimits.h"
#include "imaging/io/lmformats.h"
#include "imaging/io/lmrowpipe.h"
#include "platform/lmsystem.h"
#include "platform/lmtempfile.h"

namespace {

// The part of a file name after its last dot, in lower case.
std::string LowerExtension(const std::string& name) {
  std::string ext = name.substr(name.find_last_of('.') + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// URLs: a route this build does not have.
bool IsRemoteName(const std::string& name) {
  return StartsWith(name, "http://") || StartsWith(name, "https://") || StartsWith(name, "ftp://");
}

[[noreturn]] void RaiseFileError(const char* what, const std::string& name,
                                 const std::string& reason) {
  throw ELMException(std::string(what) + " \"" + name + "\". " + reason);
}

// The file a save replaces: symbolic links are followed so that the link
// stays and its target gets the new content.
std::string ResolveTarget(const std::string& name) {
  char buf[PATH_MAX];
  if (::realpath(name.c_str(), buf) != nullptr) return buf;
  return name;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Why a write into dir failed, for the user.
std::string WriteErrorText(int err, const std::string& dir, const std::string& text) {
  if (err == ENOSPC || err == EDQUOT) return "no space left on " + LMDeviceOf(dir);
  if (err == EFBIG) return "the file is too large for " + LMDeviceOf(dir);
  return text;
}

}  // namespace

int32_t LMCutPageSuffix(std::string& fileName) {
  size_t p = fileName.rfind("::");
  if (p == std::string::npos) return -1;
  std::string tail = fileName.substr(p + 2);
  fileName.erase(p);
  // Text that does not parse counts as 0.
  if (tail.empty() || tail.size() > 9) return 0;
  for (char c : tail)
    if (c < '0' || c > '9') return 0;
  return static_cast<int32_t>(std::strtol(tail.c_str(), nullptr, 10));
}

// ---------------------------------------------------------------------------
TLumoraIO::TLumoraIO() { SetDefaultParams(); }

TLumoraIO::TLumoraIO(TLMBitmap* bitmap) : fBitmap(bitmap) { SetDefaultParams(); }

TLumoraIO::~TLumoraIO() = default;

void TLumoraIO::SetBinding(ILMDisplayBinding* binding) {
  fBinding = binding;
  if (binding != nullptr) fBitmap = binding->BoundBitmap();
}

TLMBitmap* TLumoraIO::Target() const {
  if (fBinding != nullptr) return fBinding->BoundBitmap();
  return fBitmap;
}

void TLumoraIO::SetDefaultParams() {
  fParams.SetDefaultParams();
  if (TLMBitmap* b = Target()) {
    fParams.Width = b->Width();
    fParams.Height = b->Height();
  }
}

void TLumoraIO::DoProgress(int32_t per) {
  if (OnProgress) OnProgress(this, per);
}

void TLumoraIO::DoFinishWork() {
  DoProgress(100);
  if (OnFinishWork) OnFinishWork(this);
}

void TLumoraIO::CheckBitmap() const {
  if (Target() == nullptr) throw ELMException("Bitmap is not valid");
}

void TLumoraIO::AfterLoad() {
  TLMBitmap* b = Target();
  if (fParams.HeaderOnly) return;  // the size is the file's; no picture was read
  fParams.Width = b->Width();
  fParams.Height = b->Height();
  if (b->ParamsEnabled()) b->SetParamsPtr(fParams.Clone());
  b->SetModified(false);
  if (fBinding != nullptr) fBinding->BoundUpdate();
}

// ---------------------------------------------------------------------------
bool TLumoraIO::LoadFromFile(const std::string& FileName, bool bCheckUnknown) {
  fAborting = true;
  std::string name = FileName;
  int32_t page = LMCutPageSuffix(name);
  if (page >= 0) fParams.ImageIndex = page;
  if (IsRemoteName(name)) {
    DoFinishWork();
    return false;
  }
  TIOFileType byName = LMFileTypeFromName(name);
  bool result = false;
  bool ran = false;
  if (byName != ioUnknown) {
    result = TypedLoad(name, byName);
    ran = true;
  }
  bool detectedNothing = false;
  if (!result && bCheckUnknown) {
    TIOFileType detected = LMFindFileFormat(name);
    detectedNothing = detected == ioUnknown;
    if (detected != byName) {
      result = TypedLoad(name, detected);
      ran = true;
    }
  }
  if (byName == ioUnknown && (!bCheckUnknown || detectedNothing)) DoFinishWork();
  return ran && result;
}

bool TLumoraIO::LoadFromFile(const std::string& FileName, TIOFileType FileFormat) {
  if (Target() == nullptr) return false;
  std::string name = FileName;
  int32_t page = LMCutPageSuffix(name);
  if (page >= 0) fParams.ImageIndex = page;
  return TypedLoad(name, FileFormat);
}

bool TLumoraIO::TypedLoad(const std::string& name, TIOFileType format) {
  if (Target() == nullptr) return false;
  if (name.empty()) {
    fAborting = true;
    DoFinishWork();
    return false;
  }
  if (IsRemoteName(name)) {
    fAborting = true;
    DoFinishWork();
    return false;
  }
  if (format == ioUnknown) format = LMFindFileFormat(name);
  if (format == ioUnknown) {
    fAborting = true;
    DoFinishWork();
    return false;
  }
  CheckBitmap();
  if (!LMIsReadable(format)) {
    fAborting = true;
    DoFinishWork();
    return false;
  }
  TLMFileInStream stream(name);
  if (!stream.IsOpen()) RaiseFileError("Cannot open file", name, stream.ErrorText());
  if (fBinding != nullptr) {
    fBinding->BoundWaitReady();
    fBinding->BoundSetProgressTask(lmtLoading);
  }
  bool ok = ReadStream(stream, format);
  fParams.Filename = name;
  fParams.FileType = format;
  if (ok) AfterLoad();
  DoFinishWork();
  return !fAborting;
}

bool TLumoraIO::ReadStream(TLMInStream& stream, TIOFileType format) {
  const TLMFileFormatInfo* info = LMFileFormatInfo(format);
  // Rows for a sink come only from a reader that streams them.
  if (info == nullptr || info->ReadFunction == nullptr ||
      (fParams.RowSink && !LMStreamsRows(format))) {
    fAborting = true;
    return false;
  }
  fParams.ResetInfo();
  fAborting = false;
  TLMProgressRec progress(
      &fAborting, [this](int32_t p) { DoProgress(p); }, this);
  bool ok = false;
  LMClearStorageError();
  try {
    ok = info->ReadFunction(stream, *Target(), fParams, progress);
  } catch (const std::bad_alloc&) {
    ok = false;
    if (fParams.Width > 0 && fParams.Height > 0)
      fParams.ReadError = "not enough memory for a " + std::to_string(fParams.Width) + " x " +
                          std::to_string(fParams.Height) + " picture";
    else
      fParams.ReadError = "not enough memory";
  }
  if (fParams.HeaderOnly) {
    // Stopping after the header is a header-only read's success.
    fAborting = !(fParams.HeaderRead || (ok && !fAborting)) || !fParams.ReadError.empty();
    return !fAborting;
  }
  if (!ok) fAborting = true;
  if (fAborting && fParams.ReadError.empty()) fParams.ReadError = LMLastStorageError();
  return !fAborting;
}

bool TLumoraIO::LoadFromStream(TLMInStream& Stream, TIOFileType FileFormat) {
  fAborting = true;
  if (Target() == nullptr) return false;
  if (FileFormat == ioUnknown) FileFormat = LMFindStreamFormat(Stream);
  if (FileFormat == ioUnknown) {
    DoFinishWork();
    return false;
  }
  CheckBitmap();
  bool ok = ReadStream(Stream, FileFormat);
  fParams.FileType = FileFormat;
  if (ok) AfterLoad();
  DoFinishWork();
  return !fAborting;
}

// ---------------------------------------------------------------------------
void TLumoraIO::SaveToFile(const std::string& FileName, TIOFileType ImageFormat) {
  if (FileName.empty()) return;
  fAborting = true;
  fWriteError.clear();
  if (ImageFormat < 1) {
    ImageFormat = LMSaveTypeFromName(FileName);
    if (ImageFormat == ioUnknown) ImageFormat = fParams.FileType;
    if (ImageFormat == ioUnknown) ImageFormat = ioJPEG;
  }
  if (ImageFormat != ioPDF && ImageFormat != ioLYR && ImageFormat != ioSVG) {
    TLMBitmap* b = Target();
    if (b == nullptr || (fBinding == nullptr && b->IsEmpty() && !fParams.RowSource))
      throw ELMException("Bitmap is not valid");
  }
  if (!LMIsWritable(ImageFormat)) {
    DoFinishWork();
    return;
  }
  if (ImageFormat == ioHEIF) {
    // One registry row serves HEIC and AVIF; the name tells which coding.
    const std::string ext = LowerExtension(FileName);
    fParams.HEIF_AVIF = ext == "avif" || ext == "avifs";
  }
  if (ImageFormat == ioPXM) {
    // One registry row serves PBM, PGM and PPM; the name tells which.
    const std::string ext = LowerExtension(FileName);
    fParams.PXM_Kind = ext == "pbm" ? 4 : ext == "pgm" ? 5 : ext == "ppm" ? 6 : 0;
  }
  if (fBinding != nullptr) {
    fBinding->BoundWaitReady();
    fBinding->BoundSetProgressTask(lmtSaving);
  }
  if (WriteFile(FileName, ImageFormat)) {
    fParams.Filename = FileName;
    fParams.FileType = ImageFormat;
  }
  DoFinishWork();
}

// The writer fills a new file beside the target (created exclusively, so no
// other file is touched); only a complete file replaces the target. When it
// replaces a file, its bytes are forced to disk before the rename, so that a
// crash leaves the old file or the new one, whole. A file made where none
// was needs no such wait: a crash can then lose only the new file.
bool TLumoraIO::WriteFile(const std::string& name, TIOFileType format) {
  std::string target = ResolveTarget(name);
  std::string dir = DirectoryOf(target);
  std::string base = BaseName(target);
  struct stat old {};
  bool hadOld = ::stat(target.c_str(), &old) == 0;
  if (hadOld && S_ISDIR(old.st_mode)) RaiseFileError("Cannot create file", name, "Is a directory");
  // Replacing by rename needs no write permission on the file itself; a
  // file the user may not write stays refused, as with writing in place.
  if (hadOld && ::access(target.c_str(), W_OK) != 0)
    RaiseFileError("Cannot create file", name, std::strerror(errno));

  // The file holds a private picture until it is complete: created 0600
  // and registered, so that an exception, SIGINT, SIGTERM or SIGHUP deletes
  // it.
  std::random_device rd;
  std::string tmp;
  std::unique_ptr<TLMFileOutStream> out;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof(suffix), "%08x", static_cast<unsigned>(rd()));
    tmp = dir + "/." + base + "." + suffix + ".tmp";
    out = std::make_unique<TLMFileOutStream>(LMCreateTempFile(tmp, true));
    if (out->IsOpen() || errno != EEXIST) break;
  }
  if (!out->IsOpen()) RaiseFileError("Cannot create file", name, out->ErrorText());
  const bool sync = hadOld;
  out->SetWriteBehind(sync);

  bool ok;
  try {
    ok = WriteStream(*out, format);
  } catch (...) {
    // A writer's exception leaves (as some formats say), but no partial file.
    out.reset();
    LMDeleteTempFile(tmp);
    fAborting = true;
    throw;
  }
  ok = ok && out->Size() > 0;
  ok = out->Close(sync && ok) && ok;
  if (!out->Ok()) fWriteError = WriteErrorText(out->ErrorCode(), dir, out->ErrorText());
  if (ok && !fAborting) {
    // The target's permissions, or a new file's as the umask gives them.
    const mode_t mode = hadOld ? (old.st_mode & 07777) : (0666 & ~LMProcessUmask());
    ::chmod(tmp.c_str(), mode);
    if (!LMRenameTempFile(tmp, target)) {
      fWriteError = WriteErrorText(errno, dir, std::strerror(errno));
      ok = false;
    }
  } else {
    ok = false;
  }
  if (!ok) {
    LMDeleteTempFile(tmp);
    fAborting = true;
  }
  return ok;
}

bool TLumoraIO::WriteStream(TLMOutStream& stream, TIOFileType format) {
  const TLMFileFormatInfo* info = LMFileFormatInfo(format);
  if (info == nullptr || info->WriteFunction == nullptr) {
    fAborting = true;
    return false;
  }
  TLMBitmap* b = Target();
  // A writer that streams takes its rows from the source, not the bitmap.
  const bool rows = fParams.RowSource && LMStreamsRows(format);
  if (b == nullptr || (b->IsEmpty() && !rows) || (fParams.RowSource && !rows)) {
    fAborting = true;
    return false;
  }
  fAborting = false;
  TLMProgressRec progress(
      &fAborting, [this](int32_t p) { DoProgress(p); }, this);
  bool ok = false;
  try {
    ok = info->WriteFunction(stream, *b, fParams, progress);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  ok = ok && stream.Flush() && stream.Ok();
  if (!ok) fAborting = true;
  return !fAborting;
}

bool TLumoraIO::SaveToStream(TLMOutStream& Stream, TIOFileType ImageFormat) {
  fAborting = true;
  CheckBitmap();
  bool ok = WriteStream(Stream, ImageFormat);
  if (ok) fParams.FileType = ImageFormat;
  DoFinishWork();
  return ok;
}

// ---------------------------------------------------------------------------
bool TLumoraIO::LoadFromFileBMP(const std::string& FileName) {
  return LoadFromFile(FileName, ioBMP);
}
bool TLumoraIO::LoadFromStreamBMP(TLMInStream& Stream) { return LoadFromStream(Stream, ioBMP); }
void TLumoraIO::SaveToFileBMP(const std::string& FileName) { SaveToFile(FileName, ioBMP); }
bool TLumoraIO::SaveToStreamBMP(TLMOutStream& Stream) { return SaveToStream(Stream, ioBMP); }
bool TLumoraIO::LoadFromFilePXM(const std::string& FileName) {
  return LoadFromFile(FileName, ioPXM);
}
bool TLumoraIO::LoadFromStreamPXM(TLMInStream& Stream) { return LoadFromStream(Stream, ioPXM); }
void TLumoraIO::SaveToFilePXM(const std::string& FileName) { SaveToFile(FileName, ioPXM); }
bool TLumoraIO::SaveToStreamPXM(TLMOutStream& Stream) { return SaveToStream(Stream, ioPXM); }
