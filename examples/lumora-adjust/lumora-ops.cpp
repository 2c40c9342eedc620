// lumora-ops: a C++ program built against the installed headers of the
// imaging layer; lists the operation table with its parameters.
#include <cstdio>

#include "imaging/proc/lmoperations.h"

int main() {
  for (const TLMOperation& op : LMOperations()) {
    if (!op.Scripted) continue;
    std::printf("%s", op.Name);
    for (const TLMOpParam& p : op.ParamList()) std::printf(" %s", p.Name);
    std::printf(": %s\n", op.About);
  }
  return 0;
}
