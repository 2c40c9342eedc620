// Sums of float images in row order from row 0, each addition rounded to
// double exactly as the one-by-one loop rounds it, but formed by several
// threads and inside the passes that produce or read the rows.
//
// While a running sum stays in one binade [2^k, 2^(k+1)), where doubles are
// the multiples of u = 2^(k-52), each addend moves it by its nearest
// multiple of u, except that an addend ending in exactly half a step rounds
// to the even multiple. Only those ties depend on the sum, and only through
// its parity, so a block of rows is described by its effect on an even and
// on an odd starting sum, counted apart from the others. Blocks whose
// addends might cross a binade (or be negative, or not finite) are added one
// by one when the blocks are chained.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

class TLMOrderedSum {
 public:
  static constexpr int64_t kBlockRows = 4;
  static constexpr int kNone = -100000;  // no binade: a block added one by one
  static int64_t BlockOf(int64_t row) { return row / kBlockRows; }

  // rows x rowLength values; forgets everything counted before.
  void Reset(int64_t rows, int32_t rowLength);
  int64_t Blocks() const { return static_cast<int64_t>(blocks_.size()); }

  // 1. A rough total of each block's values (any order of addition), and
  // whether they are all finite and >= 0. Blocks never given one are not
  // counted.
  void SetRough(int64_t block, double rough, bool nonNegative);
  // 2. Chooses the blocks whose steps are counted, from the rough totals.
  void Plan();
  bool Counted(int64_t block) const { return blocks_[block].exponent != kNone; }
  // 3. Each row of each counted block, in order within the block; a block's
  // rows on one thread at a time, different blocks on any threads.
  void CountRow(int64_t block, const float* v);
  // 3'. CountRow() for a row of bytes standing for the values table[byte]
  // (256 floats); steps caches what the bytes add in one binade, for the
  // blocks one thread counts.
  struct TByteSteps {
    int exponent = kNone;
    int bytes = 0;                       // low bytes of the steps that can be non-zero
    int64_t step[256] = {};              // whole steps (ties at the step below)
    alignas(64) uint8_t code[256] = {};  // bit 0 the step's parity, bit 1 a tie
    alignas(64) uint8_t stepByte[8][256] = {};
    // code's bits 0 and 1 as sets of bytes (bit b % 8 of byte b / 8).
    alignas(32) uint8_t paritySet[32] = {};
    alignas(32) uint8_t tieSet[32] = {};
  };
  void CountByteRow(int64_t block, const uint8_t* v, const float* table, TByteSteps& steps);
  // 4. The sum. row(y, scratch) answers the address of row y's values,
  // filling scratch (rowLength floats) when it has to; it is asked for the
  // rows of blocks that were not counted, and runs on the calling thread.
  double Finish(const std::function<const float*(int64_t row, float* scratch)>& row) const;

 private:
  struct TBlock {
    double rough = 0;
    bool nonNegative = false;
    bool hasRough = false;
    int exponent = kNone;  // k of the binade the block is counted in
    // The count, in units of u: steps of every addend (ties taken at the
    // step below), and for the ties the parity walk from an even start.
    int64_t whole = 0;
    int64_t extras = 0;  // ties after the first that round up
    uint8_t parity = 0;  // parity of whole so far
    bool hasTie = false;
    uint8_t firstParity = 0;  // parity after the first tie's lower step
    uint8_t lastParity = 0;   // the same after the latest tie
  };
  int64_t rows_ = 0;
  int32_t len_ = 0;
  std::vector<TBlock> blocks_;
};

// The sum 0 + v[0] + v[1] + ... of rows x rowLength floats in row order,
// exactly as the one-by-one loop gives it, computed by several threads.
// row(y, scratch) answers the address of row y's values, filling scratch
// (rowLength floats) when it has to; it may be called from any thread.
double LMOrderedSum(int64_t rows, int32_t rowLength,
                    const std::function<const float*(int64_t row, float* scratch)>& row);
