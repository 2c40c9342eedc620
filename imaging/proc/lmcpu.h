// The vector instruction sets the hand-written kernel paths may use. Every
// path gives the same bytes; tests lower the limit to check the plainer ones
// on a machine that has the wider ones.
#pragma once

enum TLMVectorLevel : int {
  lmvBaseline = 0,  // what every x86-64 (or other) processor has
  lmvAVX2 = 1,
  lmvAVX512 = 2  // with BW, VL, VBMI and VNNI
};

// The processor's level, capped by the limit (default: no cap).
TLMVectorLevel LMVectorLevel();
void LMSetVectorLimit(TLMVectorLevel limit);
