#include "imaging/proc/lumoraproc.h"

void TLumoraProc::Fill(TColor, double) {}
void TLumoraProc::Fill(TRGB, double) {}
