// quillon._quillon: the extension module under the Python package quillon.
// It moves pictures between NumPy arrays and the image buffer, and runs the
// library's common path (capi/lmpicture.h) with the GIL released. Arrays
// are H x W x C in RGB(A) order; the buffer keeps colour as BGR, so a
// loaded colour picture is handed out as a view with a reversed channel
// axis (no copy), and the sample layout of every stored row is kept.
// Pictures with alpha, and storage the view cannot describe, are copied.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capi/lmpicture.h"
#include "cli/batch_manifest.h"
#include "imaging/buffer/lmparallel.h"
#include "imaging/io/lmformats.h"
#include "imaging/proc/lmoperations.h"
#include "imaging/proc/lmpreset.h"
#include "imaging/proc/lumoraproc.h"

namespace py = pybind11;

namespace {

// What a picture keeps besides its samples: the file parameters writers
// steer by, and the colour profile the buffer carried.
struct TPyParams {
  TIOParams Params;
  std::vector<uint8_t> Profile;
};
using TParamsPtr = std::shared_ptr<TPyParams>;

// Library failures: the message as the library wrote it.
struct TPyError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void Check(bool ok, const std::string& error) {
  if (!ok) throw TPyError(error);
}

[[noreturn]] void Raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

bool IsU16(const py::array& a) { return a.dtype().kind() == 'u' && a.itemsize() == 2; }
bool IsU8(const py::array& a) { return a.dtype().kind() == 'u' && a.itemsize() == 1; }

// The rows of b as one block with a fixed distance, or 0 when they are not.
int64_t RowStride(TLMBitmap& b) {
  if (b.Location() != lmMemory) return 0;
  const uint8_t* first = b.Scanline(0);
  const int64_t stride = b.Height() > 1 ? b.Scanline(1) - first : b.RowLen();
  for (int y = 0; y < b.Height(); ++y)
    if (b.Scanline(y) != first + y * stride) return 0;
  return stride;
}

// Formats an array can show: grey and colour, 8 or 16 bits; the rest are
// converted to the nearest of them.
void Normalize(TLMBitmap& b) {
  switch (b.PixelFormat()) {
    case lm8g:
    case lm16g:
    case lm24RGB:
    case lm48RGB: return;
    case lm1g: b.SetPixelFormat(lm8g); return;
    case lm32f: b.SetPixelFormat(lm16g); return;
    default: b.SetPixelFormat(lm24RGB); return;
  }
}

// Copies b into a new contiguous H x W x C array (C 4 with alpha).
template <typename T>
py::array CopyOut(TLMBitmap& b) {
  const bool colour = b.PixelFormat() == lm24RGB || b.PixelFormat() == lm48RGB;
  TLMBitmap* alpha = b.AlphaChannelOpt();
  const int h = b.Height(), w = b.Width(), c = alpha ? 4 : (colour ? 3 : 1);
  py::array_t<T> out({h, w, c});
  T* dst = out.mutable_data();
  {
    py::gil_scoped_release nogil;
    for (int y = 0; y < h; ++y) {
      const T* src = reinterpret_cast<const T*>(b.Scanline(y));
      T* row = dst + static_cast<int64_t>(y) * w * c;
      for (int x = 0; x < w; ++x) {
        T* px = row + static_cast<int64_t>(x) * c;
        if (!colour) {
          px[0] = px[c > 1 ? 1 : 0] = px[c > 1 ? 2 : 0] = src[x];
        } else if (sizeof(T) == 1) {  // B, G, R
          px[0] = src[3 * x + 2], px[1] = src[3 * x + 1], px[2] = src[3 * x];
        } else {  // R, G, B
          px[0] = src[3 * x], px[1] = src[3 * x + 1], px[2] = src[3 * x + 2];
        }
      }
      if (alpha) {
        const uint8_t* a = alpha->Scanline(y);
        for (int x = 0; x < w; ++x)
          row[static_cast<int64_t>(x) * c + 3] = static_cast<T>(sizeof(T) == 1 ? a[x] : a[x] * 257);
      }
    }
  }
  return out;
}

template <typename T>
py::array View(std::vector<py::ssize_t> shape, std::vector<py::ssize_t> strides, uint8_t* first,
               const py::capsule& owner) {
  return py::array_t<T>(std::move(shape), std::move(strides), reinterpret_cast<T*>(first), owner);
}

// The bitmap as an array that owns it: a view on its rows where they form
// one block and it has no alpha channel, else a copy.
py::array ToArray(std::unique_ptr<TLMBitmap> bmp) {
  TLMBitmap& b = *bmp;
  Normalize(b);
  const bool wide = b.PixelFormat() == lm16g || b.PixelFormat() == lm48RGB;
  const int64_t stride = b.AlphaChannelOpt() ? 0 : RowStride(b);
  if (stride == 0) return wide ? CopyOut<uint16_t>(b) : CopyOut<uint8_t>(b);
  const py::ssize_t h = b.Height(), w = b.Width();
  uint8_t* first = b.Scanline(0);
  TLMBitmap* raw = bmp.release();
  py::capsule owner(raw, [](void* p) { delete static_cast<TLMBitmap*>(p); });
  const py::ssize_t s = stride;
  switch (raw->PixelFormat()) {
    case lm8g: return View<uint8_t>({h, w, 1}, {s, 1, 1}, first, owner);
    case lm16g: return View<uint16_t>({h, w, 1}, {s, 2, 2}, first, owner);
    case lm48RGB: return View<uint16_t>({h, w, 3}, {s, 6, 2}, first, owner);  // stored R, G, B
    default:  // lm24RGB, stored B, G, R: the channel axis runs backwards from R
      return View<uint8_t>({h, w, 3}, {s, 3, -1}, first + 2, owner);
  }
}

// A new bitmap with the array's samples: H x W or H x W x C (C 1, 3, 4),
// uint8 or uint16, any strides.
std::unique_ptr<TLMBitmap> FromArray(const py::array& a) {
  if (!IsU8(a) && !IsU16(a))
    throw py::type_error("pictures are arrays of uint8 or uint16, not " +
                         std::string(py::str(a.dtype())));
  if (a.ndim() != 2 && a.ndim() != 3)
    throw py::value_error("pictures are arrays of H x W or H x W x C samples");
  const py::ssize_t h = a.shape(0), w = a.shape(1), c = a.ndim() == 3 ? a.shape(2) : 1;
  if (c != 1 && c != 3 && c != 4) throw py::value_error("pictures have 1, 3 or 4 channels");
  if (h < 1 || w < 1 || h > INT32_MAX || w > INT32_MAX)
    throw py::value_error("a picture needs at least one row and one column");
  const bool wide = IsU16(a);
  const TLMPixelFormat f = c == 1 ? (wide ? lm16g : lm8g) : (wide ? lm48RGB : lm24RGB);
  auto b = std::make_unique<TLMBitmap>();
  if (!b->Allocate(static_cast<int32_t>(w), static_cast<int32_t>(h), f)) throw std::bad_alloc();
  const uint8_t* base = static_cast<const uint8_t*>(a.data());
  const py::ssize_t sy = a.strides(0), sx = a.strides(1), sc = a.ndim() == 3 ? a.strides(2) : 0;
  TLMBitmap* alpha = c == 4 ? b->AlphaChannel() : nullptr;
  py::gil_scoped_release nogil;
  // Rows laid out as the buffer stores them (our own views: BGR behind a
  // reversed channel axis, grey, 16-bit RGB) are copied whole.
  const py::ssize_t item = wide ? 2 : 1;
  const bool stored =
      c == 1 ? sx == item : c == 3 && (wide ? sx == 6 && sc == 2 : sx == 3 && sc == -1);
  const py::ssize_t shift = c == 3 && !wide ? -2 : 0;
  for (py::ssize_t y = 0; y < h; ++y) {
    const uint8_t* row = base + y * sy;
    uint8_t* dst = b->Scanline(static_cast<int>(y));
    if (stored) {
      std::memcpy(dst, row + shift, static_cast<size_t>(w * c * item));
      continue;
    }
    uint8_t* adst = alpha ? alpha->Scanline(static_cast<int>(y)) : nullptr;
    for (py::ssize_t x = 0; x < w; ++x) {
      const uint8_t* px = row + x * sx;
      if (wide) {
        auto at = [&](int k) { return *reinterpret_cast<const uint16_t*>(px + k * sc); };
        uint16_t* d = reinterpret_cast<uint16_t*>(dst);
        if (c == 1) {
          d[x] = at(0);
        } else {
          d[3 * x] = at(0), d[3 * x + 1] = at(1), d[3 * x + 2] = at(2);
        }
        if (adst) adst[x] = static_cast<uint8_t>(at(3) >> 8);
      } else {
        if (c == 1) {
          dst[x] = px[0];
        } else {
          dst[3 * x] = px[2 * sc], dst[3 * x + 1] = px[sc], dst[3 * x + 2] = px[0];
        }
        if (adst) adst[x] = px[3 * sc];
      }
    }
  }
  // Writers leave out an alpha channel that is known to be all opaque.
  if (alpha) alpha->SyncFull();
  return b;
}

TLMPicture ToPicture(const py::array& a, const TParamsPtr& params) {
  TLMPicture pic;
  pic.Bitmap = FromArray(a);
  if (params) {
    pic.Params = params->Params;
    pic.Bitmap->ColorProfile().RawData = params->Profile;
    return pic;
  }
  // A plain array: the writers are told its own layout (they steer by the
  // parameters, whose defaults are 8-bit colour).
  const bool wide = IsU16(a), single = pic.Bitmap->ChannelCount() == 1;
  pic.Params.BitsPerSample = wide ? 16 : 8;
  pic.Params.SamplesPerPixel = single ? 1 : pic.Bitmap->AlphaChannelOpt() ? 4 : 3;
  return pic;
}

py::tuple Loaded(TLMPicture&& pic) {
  auto params = std::make_shared<TPyParams>();
  params->Params = pic.Params;
  params->Profile = pic.Bitmap->ColorProfile().RawData;
  return py::make_tuple(ToArray(std::move(pic.Bitmap)), params);
}

py::tuple Load(const py::object& source, bool native) {
  TLMPicture pic;
  std::string error;
  bool ok;
  if (py::isinstance<py::bytes>(source) || py::isinstance<py::bytearray>(source) ||
      py::isinstance<py::memoryview>(source)) {
    py::buffer_info info = py::reinterpret_borrow<py::buffer>(source).request();
    if (info.ndim > 1 && info.strides.back() != info.itemsize)
      throw py::value_error("the encoded bytes must be contiguous");
    const size_t size = static_cast<size_t>(info.size * info.itemsize);
    py::gil_scoped_release nogil;
    ok = LMLoadPictureFromMemory(pic, info.ptr, size, error, native);
  } else {
    const std::string path = py::str(py::module_::import("os").attr("fspath")(source));
    py::gil_scoped_release nogil;
    ok = LMLoadPicture(pic, path, error, native);
    if (!ok) error = path + ": " + error;
  }
  if (!ok && error.ends_with(": no such file")) Raise(PyExc_FileNotFoundError, error);
  Check(ok, error);
  return Loaded(std::move(pic));
}

// Runs work on a picture made from the array (one copy: the input stays
// as it was) and hands the result out as a new array.
template <typename F>
py::array Transform(const py::array& a, const TParamsPtr& params, F&& work) {
  TLMPicture pic = ToPicture(a, params);
  std::string error;
  bool ok;
  {
    py::gil_scoped_release nogil;
    ok = work(pic, error);
  }
  Check(ok, error);
  return ToArray(std::move(pic.Bitmap));
}

py::array Run(const py::array& a, const TParamsPtr& params, const std::string& name,
              const std::vector<double>& numbers, const std::string& text,
              const std::string& points) {
  return Transform(a, params, [&](TLMPicture& pic, std::string& error) {
    return LMRunPictureOperation(pic, name, numbers, text, error, points);
  });
}

py::array RunScript(const py::array& a, const TParamsPtr& params, const std::string& script) {
  return Transform(a, params, [&](TLMPicture& pic, std::string& error) {
    return LMRunPictureScript(pic, script, error);
  });
}

TChainSettings SettingsFrom(const std::vector<std::pair<std::string, long>>& settings) {
  TChainSettings s;
  std::string error;
  for (const auto& [name, value] : settings)
    if (!LMSetChainSetting(s, name, value, error)) throw py::value_error(error);
  return s;
}

py::array Apply(const py::array& a, const TParamsPtr& params,
                const std::vector<std::pair<std::string, long>>& settings) {
  const TChainSettings s = SettingsFrom(settings);
  return Transform(a, params, [&](TLMPicture& pic, std::string& error) {
    return LMRunPictureChain(pic, s, error);
  });
}

// A preset file's path, or its JSON text, run as quillon-batch --preset
// runs it.
py::array ApplyPreset(const py::array& a, const TParamsPtr& params, const std::string& preset) {
  return Transform(a, params, [&](TLMPicture& pic, std::string& error) {
    return LMRunPicturePreset(pic, preset, error);
  });
}

std::string FormatOf(const py::object& format) {
  return format.is_none() ? std::string() : py::str(format).cast<std::string>();
}

int QualityOf(const py::object& quality) {
  if (quality.is_none()) return 0;
  const int q = quality.cast<int>();
  if (q < 1 || q > 100) throw py::value_error("quality must be an integer in 1..100");
  return q;
}

void Save(const py::array& a, const TParamsPtr& params, const py::object& path,
          const py::object& format, const py::object& quality) {
  const std::string name = py::str(py::module_::import("os").attr("fspath")(path));
  const std::string fmt = FormatOf(format);
  const int q = QualityOf(quality);
  TLMPicture pic = ToPicture(a, params);
  std::string error;
  bool ok;
  {
    py::gil_scoped_release nogil;
    ok = LMSavePicture(pic, name, fmt, q, error);
  }
  Check(ok, name + ": " + error);
}

py::bytes Encoded(bool ok, const std::string& error, const std::vector<uint8_t>& bytes) {
  Check(ok, error);
  return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

py::bytes Encode(const py::array& a, const TParamsPtr& params, const py::object& format,
                 const py::object& quality) {
  const std::string fmt = FormatOf(format);
  if (fmt.empty()) throw py::value_error("encoding needs a format (an extension such as 'png')");
  const int q = QualityOf(quality);
  TLMPicture pic = ToPicture(a, params);
  std::vector<uint8_t> bytes;
  std::string error;
  bool ok;
  {
    py::gil_scoped_release nogil;
    ok = LMSavePictureToMemory(pic, fmt, q, bytes, error);
  }
  return Encoded(ok, error, bytes);
}

// A whole batch step without arrays: read, the settings' chain (or the
// preset, a file name or JSON text, when one is given), encode in the
// format. What a distributed task runs for each file.
py::bytes ProcessFile(const std::string& path,
                      const std::vector<std::pair<std::string, long>>& settings,
                      const std::string& format, const py::object& quality,
                      const std::string& preset) {
  const TChainSettings s = SettingsFrom(settings);
  const int q = QualityOf(quality);
  std::vector<uint8_t> bytes;
  std::string error;
  bool ok;
  {
    py::gil_scoped_release nogil;
    TLMPicture pic;
    ok = LMLoadPicture(pic, path, error) &&
         (preset.empty() ? LMRunPictureChain(pic, s, error)
                         : LMRunPicturePreset(pic, preset, error)) &&
         LMSavePictureToMemory(pic, format, q, bytes, error);
  }
  return Encoded(ok, error, bytes);
}

const char* KindName(TLMParamKind k) {
  switch (k) {
    case lmpInt: return "int";
    case lmpReal: return "real";
    case lmpChannels: return "channels";
    case lmpFilter: return "filter";
    case lmpAxis: return "axis";
    case lmpPoints: return "points";
  }
  return "?";
}

// The scripted rows of the operation table: name, what it does, and each
// parameter as (name, kind, optional, default).
py::list Operations() {
  py::list out;
  for (const TLMOperation& op : LMOperations()) {
    if (!op.Scripted) continue;
    py::list params;
    for (const TLMOpParam& p : op.ParamList()) {
      const bool text = LMIsTextParam(p.Kind) || p.Kind == lmpPoints;
      py::object def =
          text ? py::object(py::str(p.TextDefault)) : py::object(py::float_(p.Default));
      params.append(py::make_tuple(p.Name, KindName(p.Kind), p.Optional, def));
    }
    out.append(py::make_tuple(op.Name, op.About, params));
  }
  return out;
}

}  // namespace

PYBIND11_MODULE(_quillon, m) {
  m.doc() = "Quillon's imaging library (liblumora) for Python; use the package quillon.";
  py::register_exception<TPyError>(m, "Error", PyExc_RuntimeError);

  py::class_<TPyParams, std::shared_ptr<TPyParams>>(m, "Params",
                                                    "What a picture's file told, kept for saving.")
      .def_property_readonly("filename", [](const TPyParams& p) { return p.Params.Filename; })
      .def_property_readonly("file_type", [](const TPyParams& p) { return p.Params.FileType; })
      .def_property_readonly("format",
                             [](const TPyParams& p) {
                               const TLMFileFormatInfo* f = LMFileFormatInfo(p.Params.FileType);
                               return f ? f->FullName : std::string();
                             })
      .def_property_readonly("bits_per_sample",
                             [](const TPyParams& p) { return p.Params.BitsPerSample; })
      .def_property_readonly("samples_per_pixel",
                             [](const TPyParams& p) { return p.Params.SamplesPerPixel; })
      .def_property_readonly(
          "dpi", [](const TPyParams& p) { return py::make_tuple(p.Params.DpiX, p.Params.DpiY); })
      .def_property_readonly("jpeg_quality",
                             [](const TPyParams& p) { return p.Params.JPEG_Quality; })
      .def_property_readonly("icc_profile",
                             [](const TPyParams& p) {
                               return py::bytes(reinterpret_cast<const char*>(p.Profile.data()),
                                                p.Profile.size());
                             })
      .def("__repr__", [](const TPyParams& p) {
        const TLMFileFormatInfo* f = LMFileFormatInfo(p.Params.FileType);
        return "<quillon.Params " + (f ? f->FullName : std::string("no file")) + ", " +
               std::to_string(p.Params.DpiX) + " x " + std::to_string(p.Params.DpiY) + " dpi>";
      });

  m.def("load", &Load, py::arg("source"), py::arg("native"));
  m.def("run", &Run, py::arg("array"), py::arg("params"), py::arg("name"), py::arg("numbers"),
        py::arg("text"), py::arg("points"));
  m.def("run_script", &RunScript, py::arg("array"), py::arg("params"), py::arg("script"));
  m.def("apply", &Apply, py::arg("array"), py::arg("params"), py::arg("settings"));
  m.def("apply_preset", &ApplyPreset, py::arg("array"), py::arg("params"), py::arg("preset"));
  m.def("save", &Save, py::arg("array"), py::arg("params"), py::arg("path"), py::arg("format"),
        py::arg("quality"));
  m.def("encode", &Encode, py::arg("array"), py::arg("params"), py::arg("format"),
        py::arg("quality"));
  m.def("process_file", &ProcessFile, py::arg("path"), py::arg("settings"), py::arg("format"),
        py::arg("quality"), py::arg("preset") = "");
  m.def("operations", &Operations);
  m.def("settings", &LMChainSettingNames);
  m.def(
      "manifest_line",
      [](std::string input, std::string output, std::string status, std::string error,
         double seconds, uint64_t bytes, std::string sha256) {
        return ManifestLine({std::move(input), std::move(output), std::move(status),
                             std::move(error), seconds, bytes, std::move(sha256)});
      },
      py::arg("input"), py::arg("output"), py::arg("status"), py::arg("error"), py::arg("seconds"),
      py::arg("bytes"), py::arg("sha256"));
  m.def("check_preset", [](const std::string& json) {
    TLMPreset preset;
    std::string error;
    if (!LMReadPreset(json, preset, error)) throw py::value_error(error);
  });
  m.def("check_settings",
        [](const std::vector<std::pair<std::string, long>>& settings) { SettingsFrom(settings); });
  m.def("writable", [](const std::string& ext) { return LMWritableFormat(ext) != ioUnknown; });
  m.def(
      "set_threads", [](int n) { LMSetThreadCount(n > 0 ? n : 0); }, py::arg("threads"));
  m.def("threads", &LMThreadCount);
  m.attr("__version__") = QUILLON_VERSION;
}
