// quillon-batch: the tool panel's adjustments over many files.
#include <iostream>
#include <string>
#include <vector>

#include "batch_options.h"
#include "batch_run.h"
#include "cli/lazy/lazy_codecs.h"
#include "platform/lmsystem.h"
#include "platform/lmtempfile.h"

// Exit status is 2 for a rejected command line, 0 after help or version text, and otherwise
// whatever RunBatch returns.
int main(int argc, char** argv) {
  LMRegisterLazyCodecs();
  LMMapLargeBlocks();
  LMSweepStaleTempFiles();
  std::vector<std::string> args(argv + 1, argv + argc);
  TBatchOptions o;
  std::string error;
  if (!ParseBatchOptions(args, o, error)) {
    std::cerr << "quillon-batch: " << error << "\n" << kBatchTryHelp << "\n";
    return 2;
  }
  // Help is tested before version, so a command line that sets both prints only the usage.
  if (o.help) {
    std::cout << BatchUsage();
    return 0;
  }
  if (o.version) {
    std::cout << BatchVersion() << "\n";
    return 0;
  }
  return RunBatch(o, std::cout, std::cerr);
}
