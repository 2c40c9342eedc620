#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "imaging/buffer/lmparallel.h"
#include "imaging/proc/blur_passes.h"
#include "platform/lmsystem.h"

namespace lmblur {

namespace {

// Small kernels in one pass over the rows, so that the picture is read and
// written once: a band of rows filters each row it needs along the row, keeps
// the pair rows (c[k], c[k + 1]) of the first-pass values for k = y - r - 1
// .. y + r in a ring and writes output row y. The first-pass values are the
// same bytes as those the two-pass form stores in the picture. Rows of the
// neighbouring bands come from copies taken before any band writes.
// Scratch blocks of one call, handed from band to band: a band takes a block
// an earlier band gave back, and the call's end hands every block back to the
// system (large ones are mapped), so no buffer outlives the call and a blur
// run from a progress handler gets blocks of its own.
class TBandScratch {
  struct TBlock {
    void* p = nullptr;
    int64_t size = 0;
  };

 public:
  TBandScratch() { fFree.reserve(static_cast<size_t>(2 * LMThreadCount() + 2)); }
  TBandScratch(const TBandScratch&) = delete;
  TBandScratch& operator=(const TBandScratch&) = delete;
  ~TBandScratch() {
    for (const TBlock& b : fFree) LMFreeZeroed(b.p, b.size);
  }

  // At least `size` bytes, held until the lease ends.
  class TLease {
   public:
    TLease(TBandScratch& s, int64_t size) : fS(s), fB(s.Take(size)) {}
    TLease(const TLease&) = delete;
    TLease& operator=(const TLease&) = delete;
    ~TLease() { fS.Give(fB); }
    uint8_t* Data() const { return static_cast<uint8_t*>(fB.p); }

   private:
    TBandScratch& fS;
    TBlock fB;
  };

 private:
  TBlock Take(int64_t size) {
    {
      const std::lock_guard<std::mutex> lock(fMutex);
      for (size_t i = 0; i < fFree.size(); ++i)
        if (fFree[i].size >= size) {
          const TBlock b = fFree[i];
          fFree.erase(fFree.begin() + static_cast<std::ptrdiff_t>(i));
          return b;
        }
    }
    void* p = LMAllocZeroed(size);
    if (!p) throw std::bad_alloc();
    return TBlock{p, size};
  }
  void Give(const TBlock& b) {
    const std::lock_guard<std::mutex> lock(fMutex);
    fFree.push_back(b);
  }

  std::mutex fMutex;
  std::vector<TBlock> fFree;
};

class TFusedBlur {
 public:
  TFusedBlur(const TLMImageView& img, int32_t nc, const TSchedule& s, TConvolve conv,
             TConvolveBytes convBytes, const TSymSchedule& sym, TSymPasses symPasses,
             int64_t bandRows)
      : fImg(img),
        fNc(nc),
        fS(s),
        fConv(conv),
        fConvBytes(convBytes),
        fSym(sym),
        fSymPasses(symPasses),
        fBand(bandRows) {
    const int32_t H = img.height, r = s.radius;
    const int64_t count = int64_t(img.width) * nc;
    // Around each band boundary B: the original rows B - r - 1 .. B + r,
    // copied in parallel.
    // One block for all, left uninitialised: every byte read is copied.
    const int64_t boundaries = (H - 1) / fBand;
    const int64_t haloBytes = int64_t(2 * r + 2) * count;
    fHalos.resize(static_cast<size_t>(boundaries));
    if (boundaries > 0) fHaloBytes.reset(new uint8_t[static_cast<size_t>(boundaries * haloBytes)]);
    LMParallelRows(boundaries, 1, [&](int64_t first, int64_t last) {
      for (int64_t i = first; i < last; ++i) {
        const int64_t b = (i + 1) * fBand;
        THalo& h = fHalos[static_cast<size_t>(i)];
        h.first = static_cast<int32_t>(std::max<int64_t>(0, b - r - 1));
        h.last = static_cast<int32_t>(std::min<int64_t>(H, b + r + 1));
        uint8_t* rows = fHaloBytes.get() + i * haloBytes;
        h.rows = rows;
        for (int32_t k = h.first; k < h.last; ++k)
          std::memcpy(rows + (k - h.first) * count, img.Row(k), static_cast<size_t>(count));
      }
    });
  }

  // Rows [y0, y1) of one band.
  void Band(int32_t y0, int32_t y1) const {
    if (fSymPasses.row) {
      BandSym(y0, y1);
      return;
    }
    if (fConvBytes) {
      BandBytes(y0, y1);
      return;
    }
    const int32_t r = fS.radius, R = 2 * r + 2;
    const int32_t count = fImg.width * fNc, pitch = RoundUp(count);
    TRowFilter filter(fS, fConv, fImg.width, fNc);
    // Every slot of the ring is written before it is read.
    const TBandScratch::TLease lease(fScratch, int64_t(R) * pitch * 4);
    uint32_t* const ring = reinterpret_cast<uint32_t*>(lease.Data());
    std::vector<uint8_t> a(static_cast<size_t>(pitch), 0), b(a), out(a);
    uint8_t* prev = a.data();
    uint8_t* next = b.data();
    const int32_t base = y0 - r - 1;
    auto slot = [&](int32_t k) { return ring + static_cast<int64_t>((k - base) % R) * pitch; };
    auto source = [&](int32_t k) { return Source(k, y0, y1); };
    filter.Run(source(base), prev);
    for (int32_t k = base; k < y0 + r; ++k) {
      filter.Run(source(k + 1), next);
      MakePairs(prev, next, slot(k), count);
      std::swap(prev, next);
    }
    const uint32_t* taps[104];
    for (int32_t y = y0; y < y1; ++y) {
      filter.Run(source(y + r + 1), next);  // row y + r + 1 is not written yet
      MakePairs(prev, next, slot(y + r), count);
      std::swap(prev, next);
      for (int32_t e = 0; e < fS.entries; ++e) taps[e] = slot(y + fS.offset[e]);
      fConv(fS, taps, count, out.data());
      std::memcpy(fImg.Row(y), out.data(), static_cast<size_t>(count));
    }
  }

  // All rows on the calling thread as one band, which needs no copies of
  // neighbouring rows; rowsDone hears of every `every` rows done.
  void Whole(const std::function<void(int64_t)>& rowsDone, int64_t every) const {
    BandSym(0, fImg.height, &rowsDone, every);
  }

 private:
  // Row k as the band sees it: its original bytes.
  const uint8_t* Source(int32_t k, int32_t y0, int32_t y1) const {
    k = std::clamp(k, 0, fImg.height - 1);
    if (k >= y0 && k < y1) return fImg.Row(k);  // still the original: written later
    const int64_t boundary = k < y0 ? y0 : y1;
    const THalo& h = fHalos[static_cast<size_t>(boundary / fBand - 1)];
    return h.rows + static_cast<int64_t>(k - h.first) * fImg.width * fNc;
  }

  // Symmetric kernels: the ring holds the 2r + 2 first-pass rows
  // k = y - r .. y + r + 1 as words for output rows y and y + 1, which are
  // written straight into the picture.
  void BandSym(int32_t y0, int32_t y1, const std::function<void(int64_t)>* rowsDone = nullptr,
               int64_t every = 0) const {
    // Reports each multiple of `every` passed, and the end.
    int64_t reported = 0;
    auto done = [&](int32_t rows) {
      if (!rowsDone) return;
      const int64_t d = rows == y1 ? rows : rows / every * every;
      if (d > reported) (*rowsDone)(reported = d);
    };
    const int32_t r = fSym.radius, R = 2 * r + 2, nc = fNc;
    const int32_t count = fImg.width * nc, pitch = RoundUp(count);
    const int32_t pad = r * nc;
    // The ring's words (with room to start on a cache line), then the line.
    const int64_t ringBytes = (int64_t(R) * pitch + 32) * 2;
    const int64_t lineBytes = pad + pitch + pad + kChunk;
    const TBandScratch::TLease lease(fScratch, ringBytes + lineBytes);
    uint16_t* const ring = reinterpret_cast<uint16_t*>(lease.Data());
    uint8_t* const line = lease.Data() + ringBytes;
    std::memset(line, 0, static_cast<size_t>(lineBytes));
    // Rows start on a cache line.
    uint16_t* ring0 = ring + (-(reinterpret_cast<uintptr_t>(ring) / 2) & 31);
    const int32_t base = y0 - r;
    auto slot = [&](int32_t k) { return ring0 + static_cast<int64_t>((k - base) % R) * pitch; };
    uint8_t* mid = line + pad;
    // Outputs [0, head) and [tail, count) reach past the row's ends and read
    // a copy with the edge pixels repeated; those between read the row
    // itself.
    const int32_t head = std::min(count, RoundUp(pad));
    const int32_t tail = head + std::max(0, (count - pad - head) / kChunk * kChunk);
    const TSymRow row = fSymPasses.row;
    auto filter = [&](int32_t k) {
      const uint8_t* src = Source(k, y0, y1);
      uint16_t* dst = slot(k);
      for (int32_t i = 0; i < pad; ++i) {
        line[i] = src[i % nc];
        mid[count + i] = src[count - nc + i % nc];
      }
      const int32_t front = std::min(count, head + pad);
      std::memcpy(mid, src, static_cast<size_t>(front));
      const int32_t back = std::max(front, tail - pad);
      std::memcpy(mid + back, src + back, static_cast<size_t>(count - back));
      // Rows are far apart in memory, beyond what the hardware prefetches.
      const uint8_t* ahead = Source(k + 3, y0, y1);
      row(fSym, mid, nc, 0, head, dst, ahead);
      row(fSym, src, nc, head, tail, dst, ahead);
      row(fSym, mid, nc, tail, count, dst, ahead);
    };
    for (int32_t k = base; k < y0 + r; ++k) filter(k);
    const uint16_t* rows[2 * kSymMaxRadius + 2];
    int32_t y = y0;
    if (fSymPasses.columnTwo)
      for (; y + 1 < y1; y += 2) {
        filter(y + r);  // rows y + r and y + r + 1 are not written yet
        filter(y + r + 1);
        for (int32_t j = 0; j < R; ++j) rows[j] = slot(y - r + j);
        fSymPasses.columnTwo(fSym, rows, count, fImg.Row(y), fImg.Row(y + 1));
        done(y + 2);
      }
    for (; y < y1; ++y) {
      filter(y + r);  // row y + r is not written yet
      for (int32_t j = 0; j < R - 1; ++j) rows[j] = slot(y - r + j);
      fSymPasses.column(fSym, rows, count, fImg.Row(y));
      done(y + 1);
    }
  }

  // The same with the pairs formed in registers: the ring holds the 2r + 4
  // first-pass rows k = y - r - 1 .. y + r + 2 as bytes, and output rows are
  // written straight into the picture.
  void BandBytes(int32_t y0, int32_t y1) const {
    const int32_t r = fS.radius, R = 2 * r + 4, nc = fNc;
    const int32_t count = fImg.width * nc, pitch = RoundUp(count) + kChunk;
    const int32_t pad = (r + 1) * nc;
    const int64_t ringBytes = int64_t(R) * pitch, lineBytes = pad + pitch + pad + nc;
    const TBandScratch::TLease lease(fScratch, ringBytes + lineBytes);
    uint8_t* const ring = lease.Data();
    uint8_t* const line = ring + ringBytes;
    std::memset(line, 0, static_cast<size_t>(lineBytes));
    const int32_t base = y0 - r - 1;
    auto slot = [&](int32_t k) { return ring + static_cast<int64_t>((k - base) % R) * pitch; };
    auto source = [&](int32_t k) { return Source(k, y0, y1); };
    uint8_t* mid = line + pad;
    const uint8_t* ha[104];
    const uint8_t* hb[104];
    for (int32_t e = 0; e < fS.entries; ++e) {
      ha[e] = mid + fS.offset[e] * nc;
      hb[e] = ha[e] + nc;
    }
    // Outputs [0, head) and [tail, count) reach past the row's ends and read
    // a copy with the edge pixels repeated; those between read the row
    // itself (up to 32 + pad samples past the output).
    const int32_t head = std::min(count, RoundUp(pad));
    int32_t tail = head;
    if (count - head - pad - 32 > 0) tail += (count - head - pad - 32) / 32 * 32;
    const uint8_t* da[104];
    const uint8_t* db[104];
    // Row k along the row, edge pixels repeated, into its ring slot.
    auto filter = [&](int32_t k) {
      const uint8_t* src = source(k);
      uint8_t* dst = slot(k);
      for (int32_t i = 0; i < pad; ++i) {
        line[i] = src[i % nc];
        mid[count + i] = src[count - nc + i % nc];
      }
      // The copied parts: [0, head + pad + 32) and [tail - pad, count).
      const int32_t front = std::min(count, head + pad + 32);
      std::memcpy(mid, src, static_cast<size_t>(front));
      const int32_t back = std::max(front, tail - pad);
      std::memcpy(mid + back, src + back, static_cast<size_t>(count - back));
      fConvBytes(fS, ha, hb, head, dst);
      if (tail > head) {
        for (int32_t e = 0; e < fS.entries; ++e) {
          da[e] = src + head + fS.offset[e] * nc;
          db[e] = da[e] + nc;
        }
        fConvBytes(fS, da, db, tail - head, dst + head);
      }
      if (count > tail) {
        const uint8_t* ta[104];
        const uint8_t* tb[104];
        for (int32_t e = 0; e < fS.entries; ++e) {
          ta[e] = ha[e] + tail;
          tb[e] = hb[e] + tail;
        }
        fConvBytes(fS, ta, tb, count - tail, dst + tail);
      }
    };
    for (int32_t k = base; k <= y0 + r; ++k) filter(k);
    const uint8_t* va[104];
    const uint8_t* vb[104];
    int32_t y = y0;
    if (const TConvolveColumnsTwo two =
            LMVectorLevel() >= lmvAVX512 ? LM_X86_PATH(PickConvolveColumnsTwoAVX512(fS)) : nullptr)
      for (; y + 1 < y1; y += 2) {
        filter(y + r + 1);  // rows y + r + 1 and y + r + 2 are not written yet
        filter(y + r + 2);
        const uint8_t* rows[104];
        for (int32_t j = 0; j < 2 * fS.entries + 1; ++j) rows[j] = slot(y - r + j);
        two(fS, rows, count, fImg.Row(y), fImg.Row(y + 1));
      }
    for (; y < y1; ++y) {
      filter(y + r + 1);  // row y + r + 1 is not written yet
      for (int32_t e = 0; e < fS.entries; ++e) {
        va[e] = slot(y + fS.offset[e]);
        vb[e] = slot(y + fS.offset[e] + 1);
      }
      fConvBytes(fS, va, vb, count, fImg.Row(y));
    }
  }

  struct THalo {
    int32_t first = 0, last = 0;
    const uint8_t* rows = nullptr;
  };
  const TLMImageView& fImg;
  int32_t fNc;
  const TSchedule& fS;
  TConvolve fConv;
  TConvolveBytes fConvBytes;
  const TSymSchedule& fSym;
  TSymPasses fSymPasses;
  int64_t fBand;
  std::vector<THalo> fHalos;
  std::unique_ptr<uint8_t[]> fHaloBytes;
  mutable TBandScratch fScratch;
};

}  // namespace

void FusedBands(const TLMImageView& img, int32_t nc, const TSchedule& s, TConvolve conv,
                TConvolveBytes convBytes, const TSymSchedule& sym, const TSymPasses& symPasses,
                int64_t bandRows, const std::function<void(int64_t)>& rowsDone) {
  const TFusedBlur fused(img, nc, s, conv, convBytes, sym, symPasses, bandRows);
  LMParallelRows(
      img.height, bandRows,
      [&](int64_t first, int64_t last) {
        fused.Band(static_cast<int32_t>(first), static_cast<int32_t>(last));
      },
      rowsDone);
}

void FusedWhole(const TLMImageView& img, int32_t nc, const TSchedule& s, TConvolve conv,
                const TSymSchedule& sym, const TSymPasses& symPasses,
                const std::function<void(int64_t)>& rowsDone, int64_t every) {
  TFusedBlur(img, nc, s, conv, nullptr, sym, symPasses, img.height).Whole(rowsDone, every);
}

}  // namespace lmblur
