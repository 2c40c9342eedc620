// Floating-point exceptions are masked throughout the imaging layer, so no
// operation can trap; telling the compiler lets it vectorise the selects of
// the per-pixel loops. Values and rounding stay exactly IEEE.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-trapping-math")
#endif
#include "imaging/proc/auto_enhance.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "imaging/buffer/lmparallel.h"
#include "imaging/buffer/lmtypes.h"
#include "imaging/proc/auto_enhance_filters.h"
#include "imaging/proc/auto_enhance_kernels.h"
#include "imaging/proc/auto_enhance_sum.h"

const lmae::TKernels& lmae::KernelsPortable() { return kLevelKernels; }

namespace {

double LevelOffset(double sum, int32_t w, int32_t h) {
  return 0.5 * sum / static_cast<double>(static_cast<int64_t>(w - 1) * (h - 1));
}

// A working block straight from the kernel, asked to back it with huge
// pages: faulting in a fresh block of this size page by page costs as much
// as a pass over it.
class TBlock {
 public:
  TBlock() = default;
  TBlock(const TBlock&) = delete;
  TBlock& operator=(const TBlock&) = delete;
  ~TBlock() { Release(); }
  // huge false: small pages (a block of a few pages stays that small, and
  // goes back to the system when released, as a freed heap block need not).
  void* Allocate(int64_t bytes, bool huge = true) {
    Release();
    const int64_t unit = huge ? int64_t{1} << 21 : int64_t{1} << 12;
    int64_t size = 0;
    if (bytes <= 0 || !LMCheckedMul((bytes + unit - 1) / unit, unit, size)) throw std::bad_alloc();
    void* p = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    if (huge) madvise(p, static_cast<size_t>(size), MADV_HUGEPAGE);
#endif
    data_ = p;
    size_ = size;
    return p;
  }
  void Release() {
    if (data_) munmap(data_, static_cast<size_t>(size_));
    data_ = nullptr;
    size_ = 0;
  }

 private:
  void* data_ = nullptr;
  int64_t size_ = 0;
};

// A float working image, rows 64-byte aligned and padded to whole strips.
struct TFloatImage {
  TBlock block;
  float* data = nullptr;
  int64_t stride = 0;
  float* Row(int64_t y) const { return data + y * stride; }
  void Allocate(int32_t w, int32_t h) {
    stride = (static_cast<int64_t>(w) + kStrip - 1) / kStrip * kStrip;
    int64_t n = 0, bytes = 0;
    if (!LMCheckedMul(stride, h, n) || !LMCheckedMul(n, 4, bytes)) throw std::bad_alloc();
    data = static_cast<float*>(block.Allocate(bytes));
  }
};

// A block of doubles from TBlock (fresh pages, not cleared by hand).
struct TDoubles {
  TBlock block;
  double* data = nullptr;
  explicit TDoubles(int64_t n) {
    int64_t bytes = 0;
    if (!LMCheckedMul(n, 8, bytes)) throw std::bad_alloc();
    data = static_cast<double*>(block.Allocate(bytes));
  }
};

// Scratch of the horizontal passes, one per task in flight, kept for the
// whole enhancement so that tasks do not fault in fresh pages each time.
struct TScratch {
  TBlock block;
  float* tmp = nullptr;    // the forward values of a group of rows
  float* spare = nullptr;  // a row of 0, a junk row (fresh pages are 0)
  uint8_t* luma = nullptr;
  TScratch(int32_t n8, int32_t w) {
    const int64_t floats = int64_t{n8} * (kLanes + 2);
    auto* p = static_cast<uint8_t*>(block.Allocate(floats * 4 + w, false));
    tmp = reinterpret_cast<float*>(p);
    spare = tmp + int64_t{n8} * kLanes;
    luma = p + floats * 4;
  }
};
class TScratchPool {
 public:
  std::unique_ptr<TScratch> Take(int32_t n8, int32_t w) {
    std::lock_guard<std::mutex> g(lock_);
    if (free_.empty()) return std::make_unique<TScratch>(n8, w);
    std::unique_ptr<TScratch> s = std::move(free_.back());
    free_.pop_back();
    return s;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(lock_);
    free_.clear();
  }
  void Give(std::unique_ptr<TScratch> s) {
    std::lock_guard<std::mutex> g(lock_);
    free_.push_back(std::move(s));
  }

 private:
  std::mutex lock_;
  std::vector<std::unique_ptr<TScratch>> free_;
};

// Rows of the second stage's chunks (a multiple of kLanes).
constexpr int64_t kChunkRows = 256;

class TEnhancer {
 public:
  TEnhancer(uint8_t* const* rows, int32_t w, int32_t h, double gamma, int32_t saturation,
            const std::function<void(int64_t)>& onUnits)
      : rows_(rows), W_(w), H_(h), Wp_(w + kMargin), Hp_(h + kMargin), onUnits_(onUnits) {
    for (int i = 0; i < 256; ++i) t_.lum[i] = static_cast<float>(i * (1.0 / 255));
    uint8_t E[256];
    AutoEnhanceCurve(2.2, E);
    E[0] = 1;
    AutoEnhanceCurve(gamma, t_.G);
    for (int i = 0; i < 256; ++i) {
      t_.E[i] = E[i];
      int32_t idx = TruncToInt(255.0 * static_cast<double>(t_.lum[i]));
      t_.d[i] = E[idx < 0 ? 0 : (idx > 255 ? 255 : idx)];
      t_.E8[i] = E[i];
      t_.D8[i] = E[idx < 0 ? 0 : (idx > 255 ? 255 : idx)];
      t_.E32[i] = t_.E8[i];
      t_.D32[i] = t_.D8[i];
      t_.G32[i] = t_.G[i];
    }
    e_ = saturation / 100.0;
    static const TLMVectorPaths<const TKernels*> kernels{.portable = &KernelsPortable(),
                                                         .avx2 = LM_X86_PATH(&KernelsAVX2()),
                                                         .avx512 = LM_X86_PATH(&KernelsAVX512())};
    k_ = kernels.Pick();
  }

  // The colour goes onto these 16-bit rows (rows_ being their reduction).
  void SetWords(uint16_t* const* rows16) { rows16_ = rows16; }

  void Run() {
    const int64_t hp = Hp_;
    int64_t unit = 0;
    auto passRows = [&](int p) { return AutoEnhancePassRows(H_, p); };
    A_.Allocate(Wp_, Hp_);
    const int64_t bandRows = std::max<int64_t>(kLanes, (hp / 64 + kLanes - 1) / kLanes * kLanes);
    const int64_t rowBands = (hp + bandRows - 1) / bandRows;
    g_ = TLMRecursiveGaussian::ForSigma(3);
    // The level of L (TLMOrderedSum): rough block totals from the lumas
    // first, then the blocks counted in the first horizontal pass. No luma
    // plane is kept: each pass forms the lumas it needs from the picture.
    sumL_.Reset(H_, W_);
    lumaRough_.assign(static_cast<size_t>(H_), 0);
    const int64_t lumaBands = (H_ + bandRows - 1) / bandRows;
    Step(unit, passRows(aepLuminance), lumaBands, [&](int64_t t) {
      std::vector<uint8_t> luma(static_cast<size_t>(W_));
      for (int64_t y = t * bandRows; y < std::min<int64_t>(H_, (t + 1) * bandRows); ++y)
        lumaRough_[y] = k_->lumas(rows_[y], luma.data(), W_);
    });
    for (int64_t b = 0; b < sumL_.Blocks(); ++b) {
      int64_t lumas = 0;
      for (int64_t y = b * TLMOrderedSum::kBlockRows;
           y < std::min<int64_t>(H_, (b + 1) * TLMOrderedSum::kBlockRows); ++y)
        lumas += lumaRough_[y];
      sumL_.SetRough(b, lumas * (1.0 / 255), true);
    }
    sumL_.Plan();
    Step(unit, passRows(aepHorizontal1), rowBands, [&](int64_t t) {
      HorizontalRows(nullptr, A_.Row(0), t * bandRows, std::min(hp, (t + 1) * bandRows));
    });
    std::vector<uint8_t> lumaScratch(static_cast<size_t>(W_));
    const double sumL = sumL_.Finish([&](int64_t y, float* out) {
      k_->lumaAndLum(rows_[y], lumaScratch.data(), out, W_);
      return static_cast<const float*>(out);
    });
    const int64_t strips = (Wp_ + kStrip - 1) / kStrip;
    lastX_.assign(static_cast<size_t>(strips * kStrip), 0.0f);
    const TLumaSource lumas{rows_, W_, H_};
    // Each strip goes down and straight back up while its rows are still in
    // the cache; R1's rough block totals are formed on the way.
    const double offset1 = LevelOffset(sumL, Wp_, Hp_);
    sumR1_.Reset(Hp_, Wp_);
    {
      const int64_t sumBlocks = sumR1_.Blocks();
      std::vector<double> roughR1(static_cast<size_t>(strips * sumBlocks));
      std::vector<uint8_t> okR1(static_cast<size_t>(strips * sumBlocks));
      Step(unit, passRows(aepVertical1Down) + passRows(aepVertical1Up) + passRows(aepAdapt1),
           strips, [&](int64_t b) {
             const int32_t c0 = static_cast<int32_t>(b * kStrip);
             const TStripRough rough{&roughR1[b * sumBlocks], &okR1[b * sumBlocks],
                                     std::min(kStrip, Wp_ - c0)};
             k_->downStrip(A_.Row(0) + c0, A_.stride, Hp_, g_, nullptr, true, &lastX_[c0]);
             k_->upAdaptStrip(A_.Row(0) + c0, A_.stride, Hp_, g_, &lastX_[c0], offset1, lumas, c0,
                              rough);
           });
      for (int64_t k = 0; k < sumBlocks; ++k) {
        double total = 0;
        bool ok = true;
        for (int64_t b = 0; b < strips; ++b) {
          total += roughR1[b * sumBlocks + k];
          ok = ok && okR1[b * sumBlocks + k];
        }
        sumR1_.SetRough(k, total, ok);
      }
    }
    sumR1_.Plan();
    // The second stage runs fewer horizontal tasks at once.
    pool_.Clear();

    // Second stage. Its downward half needs every row above, its upward half
    // every row below: rather than keep a second whole image, the rows go in
    // chunks, down the picture for the filter states at each chunk's top
    // (the level of R1 counted on the way), then up it, each chunk's
    // smoothing formed again from R1 and its states.
    g_ = TLMRecursiveGaussian::ForSigma(1.5);
    std::vector<int64_t> starts;
    for (int64_t y = 0; y < hp; y += kChunkRows) starts.push_back(y);
    // A short last chunk joins the one before (the boundary needs three rows).
    if (starts.size() > 1 && hp - starts.back() < kLanes) starts.pop_back();
    starts.push_back(hp);
    const int64_t chunks = static_cast<int64_t>(starts.size()) - 1;
    int64_t most = 0;
    for (int64_t i = 0; i < chunks; ++i) most = std::max(most, starts[i + 1] - starts[i]);
    TFloatImage C;
    C.Allocate(Wp_, static_cast<int32_t>(most));
    const int64_t stateRow = C.stride * 3;  // s1, s2, s3 of every strip
    TDoubles checkpoints(chunks * stateRow);
    std::vector<double> up(static_cast<size_t>(stateRow));
    auto states = [&](int64_t i, int64_t b) {
      return checkpoints.data + i * stateRow + b * 3 * kStrip;
    };
    // The horizontal pass of chunk i takes tasks of two groups of rows
    // (fewer tasks in flight, less scratch); task t of them into the rows
    // from dst.
    constexpr int64_t kTaskRows = 2 * kLanes;
    auto horizontalTasks = [&](int64_t i) {
      return (starts[i + 1] - starts[i] + kTaskRows - 1) / kTaskRows;
    };
    auto horizontalTask = [&](int64_t i, int64_t t, float* dst, bool count) {
      const int64_t r0 = starts[i];
      HorizontalRows(&A_, dst - r0 * A_.stride, r0 + t * kTaskRows,
                     std::min(starts[i + 1], r0 + (t + 1) * kTaskRows), !count);
    };
    auto horizontal = [&](int64_t i, float* dst, bool count) {
      LMParallelRows(horizontalTasks(i), 1, [&](int64_t first, int64_t last) {
        for (int64_t t = first; t < last; ++t) horizontalTask(i, t, dst, count);
      });
    };
    const int64_t downUnits = passRows(aepHorizontal2) + passRows(aepVertical2Down);
    const int64_t start = unit;
    for (int64_t i = 0; i < chunks; ++i) {
      horizontal(i, C.Row(0), true);
      const int64_t rows = starts[i + 1] - starts[i];
      const bool last = i + 1 == chunks;
      LMParallelRows(strips, 1, [&](int64_t first, int64_t end) {
        for (int64_t b = first; b < end; ++b) {
          const int32_t c0 = static_cast<int32_t>(b * kStrip);
          double* s = states(i, b);
          if (!last) {
            // States at the chunk's top stay for the way up; the next
            // chunk's are formed in its own slot.
            double* next = states(i + 1, b);
            if (i > 0) std::memcpy(next, s, sizeof(double) * 3 * kStrip);
            k_->downStrip(C.Row(0) + c0, C.stride, static_cast<int32_t>(rows), g_, next, i == 0,
                          nullptr);
          } else {
            // The last chunk's states are not kept; only its last input row is.
            double scratch[3 * kStrip];
            if (i > 0) std::memcpy(scratch, s, sizeof scratch);
            k_->downStrip(C.Row(0) + c0, C.stride, static_cast<int32_t>(rows), g_, scratch, i == 0,
                          &lastX_[c0]);
          }
        }
      });
      if (onUnits_) onUnits_(start + downUnits * starts[i + 1] / hp);
    }
    unit = start + downUnits;
    const double sumR1 =
        sumR1_.Finish([this](int64_t y, float*) { return static_cast<const float*>(A_.Row(y)); });
    const double offset2 = LevelOffset(sumR1, Wp_, Hp_);
    // Up, with the second adaptation, colour and saturation in one sweep; the
    // second adaptation's level sum is never used, so it is not formed.
    const TPictureTarget pic{rows_, W_, H_, &t_, e_, rows16_};
    const int64_t upUnits = passRows(aepVertical2Up) + passRows(aepAdapt2) + passRows(aepColour) +
                            passRows(aepSaturation);
    // Where each chunk's smoothing is formed again: the last one's is still
    // in C; the others go into the rows of R1 two chunks below, which the
    // way up has finished with, so that a chunk's horizontal pass runs
    // beside the strips of the chunk below it; C when those rows are too few.
    auto place = [&](int64_t j) {
      if (j + 2 < static_cast<int64_t>(starts.size()) &&
          hp - starts[j + 2] >= starts[j + 1] - starts[j])
        return A_.Row(starts[j + 2]);
      return C.Row(0);
    };
    for (int64_t i = chunks - 1; i >= 0; --i) {
      // Down from the states at the chunk's top (the last chunk's smoothing
      // is down already), then up with the colour.
      const int64_t r0 = starts[i], rows = starts[i + 1] - r0;
      const bool last = i + 1 == chunks;
      float* const here = place(i);
      const bool beside = i > 0 && place(i - 1) != here;
      const int64_t aside = beside ? horizontalTasks(i - 1) : 0;
      LMParallelRows(strips + aside, 1, [&](int64_t first, int64_t end) {
        // The horizontal tasks, the longer ones, first.
        for (int64_t t = first; t < end; ++t) {
          if (t < aside) {
            horizontalTask(i - 1, t, place(i - 1), false);
            continue;
          }
          const int64_t b = t - aside;
          const int32_t c0 = static_cast<int32_t>(b * kStrip);
          if (!last)
            k_->downStrip(here + c0, A_.stride, static_cast<int32_t>(rows), g_, states(i, b),
                          i == 0, nullptr);
          k_->upColourStrip(here + c0, A_.stride, static_cast<int32_t>(rows), g_,
                            last ? &lastX_[c0] : nullptr, up.data() + b * 3 * kStrip, offset2,
                            A_.Row(0) + c0, r0, c0, pic);
        }
      });
      if (i > 0 && !beside) horizontal(i - 1, place(i - 1), false);
      if (onUnits_) onUnits_(unit + upUnits * (hp - r0) / hp);
    }
  }

 private:
  template <typename F>
  void Step(int64_t& unit, int64_t units, int64_t tasks, F&& task) {
    const int64_t start = unit;
    LMParallelRows(
        tasks, 1,
        [&](int64_t first, int64_t last) {
          for (int64_t t = first; t < last; ++t) task(t);
        },
        [&](int64_t done) {
          if (onUnits_) onUnits_(start + units * done / tasks);
        });
    unit = start + units;
  }

  // Horizontal pass of rows [first, last) from src (nullptr: the luminance of
  // the picture, formed in dst first, its level counted on the way; or with
  // again, R1 without counting its level) into dst, row y at dst + y times
  // the stride of A_; rows of R1 are counted into its level on the way.
  void HorizontalRows(const TFloatImage* src, float* dst, int64_t first, int64_t last,
                      bool again = false) {
    auto dstRow = [&](int64_t y) { return dst + y * A_.stride; };
    const TFloatImage* r1 = again ? &A_ : src;
    const int32_t n8 = (Wp_ + 7) / 8 * 8;
    std::unique_ptr<TScratch> scratch = pool_.Take(n8, W_);
    float* const spare = scratch->spare;
    std::unique_ptr<TLMOrderedSum::TByteSteps> steps;
    if (!r1) steps = std::make_unique<TLMOrderedSum::TByteSteps>();
    const float* in[kLanes];
    float* out[kLanes];
    for (int64_t y0 = first; y0 < last; y0 += kLanes) {
      const int n = static_cast<int>(std::min<int64_t>(kLanes, last - y0));
      if (!r1 && y0 >= H_) {
        // Margin rows are black: their smoothing is exactly 0.
        for (int j = 0; j < n; ++j) std::fill_n(dstRow(y0 + j), Wp_, 0.0f);
        continue;
      }
      for (int j = 0; j < kLanes; ++j) {
        const int64_t y = y0 + j;
        if (j >= n) {
          in[j] = spare;
          out[j] = spare + n8;
          continue;
        }
        out[j] = dstRow(y);
        if (r1) {
          in[j] = r1->Row(y);
          if (!again) sumR1_.CountRow(TLMOrderedSum::BlockOf(y), in[j]);
        } else {
          float* d = dstRow(y);
          std::fill_n(d, kMargin, 0.0f);
          if (y < H_) {
            k_->lumaAndLum(rows_[y], scratch->luma, d + kMargin, W_);
            sumL_.CountByteRow(TLMOrderedSum::BlockOf(y), scratch->luma, t_.lum, *steps);
          } else {
            std::fill_n(d, Wp_, 0.0f);
          }
          in[j] = d;
        }
      }
      k_->horizontalGroup(in, out, Wp_, g_, scratch->tmp);
    }
    pool_.Give(std::move(scratch));
  }

  uint8_t* const* rows_;
  const int32_t W_, H_, Wp_, Hp_;
  const std::function<void(int64_t)>& onUnits_;
  TTables t_;
  double e_ = 1;
  const TKernels* k_ = nullptr;     // the running level's
  TLMOrderedSum sumL_, sumR1_;      // the levels of L and R1
  std::vector<int64_t> lumaRough_;  // the sum of each picture row's lumas
  TLMRecursiveGaussian g_;
  TFloatImage A_;  // the first smoothing, then R1
  TScratchPool pool_;
  std::vector<float> lastX_;
  uint16_t* const* rows16_ = nullptr;
};

}  // namespace

int64_t AutoEnhancePassRows(int32_t height, int pass) {
  const int64_t hp = static_cast<int64_t>(height) + kMargin;
  if (pass < 0 || pass >= kLMAutoEnhancePassCount) return 0;
  return (pass == aepVertical1Up || pass == aepVertical2Up) ? hp - 1 : hp;
}

int64_t AutoEnhanceUnitCount(int32_t height) {
  int64_t n = 0;
  for (int p = 0; p < kLMAutoEnhancePassCount; ++p) n += AutoEnhancePassRows(height, p);
  return n;
}

int64_t AutoEnhancePassRow(int32_t height, int pass, int64_t i) {
  const int64_t hp = static_cast<int64_t>(height) + kMargin;
  return (pass == aepVertical1Up || pass == aepVertical2Up) ? hp - 2 - i : i;
}

void AutoEnhanceCurve(double g, uint8_t curve[256]) {
  for (int i = 0; i < 256; ++i)
    curve[i] = ClampByte(RoundToInt(255.0 * std::pow(i / 255.0, 1.0 / g)));
}

TLMRecursiveGaussian TLMRecursiveGaussian::ForSigma(double sigma) {
  TLMRecursiveGaussian r;
  double q = sigma < 3.556 ? 0.0561 * (sigma * sigma) + 0.5784 * sigma - 0.2568
                           : 2.5091 + 0.9804 * (sigma - 3.556);
  double q2 = q * q, q3 = q2 * q;
  double b0 = (q2 + 2.21566 * q + 3.2037296485) * (q + 1.1668);
  double a1 = q * (3 * q2 + 6.76492 * q + 5.7889617365) / b0;
  double a2 = -q2 * (3 * q + 3.38246) / b0;
  double a3 = q3 / b0;
  r.a1 = a1;
  r.a2 = a2;
  r.a3 = a3;
  r.B = 3.7381117538698 / b0;
  double D = (1 + a1 - a2 + a3) * (1 - a1 - a2 - a3) * (1 + a2 + (a1 - a3) * a3);
  r.M[0][0] = (1 - a1 * a3 - a3 * a3 - a2) / D;
  r.M[0][1] = (a1 + a3) * (a2 + a1 * a3) / D;
  r.M[0][2] = a3 * (a1 + a2 * a3) / D;
  r.M[1][0] = (a1 + a2 * a3) / D;
  r.M[1][1] = (1 - a2) * (a2 + a1 * a3) / D;
  r.M[1][2] = -a3 * (a1 * a3 + a3 * a3 + a2 - 1) / D;
  r.M[2][0] = (a1 * a3 + a2 + a1 * a1 - a2 * a2) / D;
  r.M[2][1] = (a1 * a2 + a2 * a2 * a3 - a1 * a3 * a3 - a3 * a3 * a3 - a2 * a3 + a3) / D;
  r.M[2][2] = a3 * (a1 + a2 * a3) / D;
  return r;
}

void LMScaleSaturationRow(uint8_t* row, int32_t width, int32_t percent) {
  static const TLMVectorPaths<const TKernels*> kernels{.portable = &KernelsPortable(),
                                                       .avx2 = LM_X86_PATH(&KernelsAVX2()),
                                                       .avx512 = LM_X86_PATH(&KernelsAVX512())};
  kernels.Pick()->scaleSaturationRow(row, width, percent);
}

void AutoEnhance3Kernel(uint8_t* const* rows, int32_t width, int32_t height, double gamma,
                        int32_t saturation, const std::function<void(int64_t unitsDone)>& onUnits) {
  if (!(gamma > 0)) throw ELMException("Invalid Gamma value");
  if (width <= 0 || height <= 0) {
    if (onUnits) onUnits(AutoEnhanceUnitCount(height < 0 ? 0 : height));
    return;
  }
  TEnhancer(rows, width, height, gamma, saturation, onUnits).Run();
}

void AutoEnhance3Kernel16(uint8_t* const* rows, int32_t width, int32_t height, double gamma,
                          int32_t saturation,
                          const std::function<void(int64_t unitsDone)>& onUnits) {
  if (!(gamma > 0)) throw ELMException("Invalid Gamma value");
  if (width <= 0 || height <= 0) {
    if (onUnits) onUnits(AutoEnhanceUnitCount(height < 0 ? 0 : height));
    return;
  }
  // The lumas, and so the adapted luminance, come from the picture reduced
  // to bytes by rounding (v x 257 gives v back).
  const int64_t rowBytes = int64_t(width) * 3;
  std::vector<uint8_t> reduced(static_cast<size_t>(rowBytes * height));
  std::vector<uint8_t*> rows8(static_cast<size_t>(height));
  std::vector<uint16_t*> rows16(static_cast<size_t>(height));
  LMParallelRows(height, LMDefaultBandRows(height), [&](int64_t first, int64_t last) {
    for (int64_t y = first; y < last; ++y) {
      uint16_t* w = reinterpret_cast<uint16_t*>(rows[y]);
      uint8_t* b = reduced.data() + y * rowBytes;
      rows16[y] = w;
      rows8[y] = b;
      // Words red, green, blue; bytes blue, green, red.
      for (int32_t x = 0; x < width; ++x, w += 3, b += 3) {
        b[0] = static_cast<uint8_t>((uint32_t(w[2]) * 255 + 32767) / 65535);
        b[1] = static_cast<uint8_t>((uint32_t(w[1]) * 255 + 32767) / 65535);
        b[2] = static_cast<uint8_t>((uint32_t(w[0]) * 255 + 32767) / 65535);
      }
    }
  });
  TEnhancer enhancer(rows8.data(), width, height, gamma, saturation, onUnits);
  enhancer.SetWords(rows16.data());
  enhancer.Run();
}
