// The chain as a list of the operation table's steps.
#include "imaging/proc/lmchain.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/proc/lumoraproc.h"

namespace {

// The fixed order: operation name and the index of its step.
struct TChainEntry {
  const char* op;
  size_t step;
};
constexpr TChainEntry kChainOrder[] = {
    {"blur", 0},         {"bcs", 0},         {"bcs", 1},     {"bcs", 2},
    {"sharpen", 0},      {"temperature", 0}, {"tint", 0},    {"gamma", 0},
    {"whitebalance", 0}, {"autoenhance", 0}, {"offsets", 0},
};

std::vector<TChainStep> BuildChain() {
  std::vector<TChainStep> chain;
  for (const TChainEntry& e : kChainOrder) {
    const TLMOperation& op = LMOperation(e.op);
    if (e.step >= op.StepList().size())
      throw std::logic_error(std::string("operation ") + e.op + " has no such chain step");
    const TLMOpStep& step = op.StepList()[e.step];
    chain.push_back(TChainStep{&op, &step, step.Banner, step.Caption});
  }
  return chain;
}

}  // namespace

bool TChainStep::Selected(const TChainSettings& s) const {
  if (Step->Param == kLMEveryParam) return true;
  if (Step->Param < 0) return s.*(Step->Down);
  const TLMOpSlider& slider = Op->ParamList()[static_cast<size_t>(Step->Param)].Slider;
  const int v = s.*(slider.Value);
  return v < slider.IdleMin || v > slider.IdleMax;
}

TLMOpArgs TChainStep::Args(const TChainSettings& s) const {
  TLMOpArgs a;
  const std::span<const TLMOpParam> params = Op->ParamList();
  for (size_t i = 0; i < params.size(); ++i) {
    const TLMOpParam& p = params[i];
    const bool driven =
        p.Slider.Value && (Step->Param == kLMEveryParam || Step->Param == static_cast<int>(i));
    if (LMIsTextParam(p.Kind))
      a.Text = p.TextDefault;
    else if (p.Kind == lmpPoints)
      a.Points = p.TextDefault;
    else
      a.Number[i] = driven ? s.*(p.Slider.Value) : p.Fixed;
  }
  return a;
}

void TChainStep::Run(TLumoraProc& proc, const TChainSettings& s) const { Op->Run(proc, Args(s)); }

std::span<const TChainStep> Chain() {
  static const std::vector<TChainStep> chain = BuildChain();
  return chain;
}

std::span<const TChainStep> ChainSteps() { return Chain().first(Chain().size() - 1); }

const TChainStep& ChainChannelStep() { return Chain().back(); }

const char* const kChainChannelText = ChainChannelStep().Text;
const char* const kChainChannelCaption = ChainChannelStep().Caption;

void RunChain(TLumoraProc& proc, const TChainSettings& s) {
  for (const TChainStep& step : Chain())
    if (step.Selected(s)) step.Op->RunBaked(proc, step.Args(s));
}
