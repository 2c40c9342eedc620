/*
 * Hands every caller a reference to the same settings object.
 */
#include "imaging/proc/lmprocsettings.h"

TLMProcSettings& LMProcSettings() {
  static TLMProcSettings settings;
  return settings;
}
