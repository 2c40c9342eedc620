/*
 * Holds the one settings object, built on the first call.
 */
#include "imaging/buffer/lmsettings.h"

TLMGlobalSettings& LMGlobalSettings() {
  static TLMGlobalSettings settings;
  return settings;
}
