// Message boxes, the standard exception box and the guard that shows an
// exception leaving an event handler instead of letting it reach Qt.
#pragma once

#include <exception>
#include <functional>
#include <initializer_list>
#include <string>
#include <type_traits>

class QWidget;

enum TLMMessageKind { lmmkInformation, lmmkError, lmmkWarning, lmmkQuestion };

struct TLMMessage {
  TLMMessageKind Kind;
  std::string Caption;
  std::string Text;
};

// Shows a modal message box with the application title as caption.
void LMShowMessage(const std::string& text);
// The standard exception box: the exception's message, ending with a full
// stop, under the application title.
void LMShowException(const std::exception& e);
// Shows whatever an exception pointer holds: a std::exception in the
// exception box, anything else as its class name in a message box.
void LMShowExceptionObject(std::exception_ptr e);
// Class name of the object an exception pointer holds ("" for none).
std::string LMExceptionClassName(std::exception_ptr e);

// Runs fn; an exception leaving it is shown by the exception box.
void LMSafeCall(const std::function<void()>& fn);
// A handler guarded by LMSafeCall; arguments f does not take (a signal's
// checked flag) are dropped.
namespace lm_detail {
// f(args...) when f takes them, else f(). A template of its own, so that the
// branch not taken is never compiled (clang checks it inside a lambda).
template <typename F, typename... A>
void CallDroppingArguments(const F& f, A&... args) {
  if constexpr (std::is_invocable_v<const F&, A&...>) {
    f(args...);
  } else {
    f();
  }
}
}  // namespace lm_detail

template <typename F>
auto LMHandler(F f) {
  return [f](auto&&... args) { LMSafeCall([&] { lm_detail::CallDroppingArguments(f, args...); }); };
}

// Shows a warning box (a plain message with the warning icon).
void LMShowWarning(const std::string& text);

// The answers of a question box.
enum TLMAnswer : uint8_t { lmaSave, lmaDiscard, lmaCancel, lmaYes, lmaNo };
// Asks with the given buttons (the first is the default) and returns the
// one chosen; closing the box answers lmaCancel, or lmaNo without Cancel.
TLMAnswer LMAsk(const std::string& text, std::initializer_list<TLMAnswer> buttons);
// Tests answer the questions: with a responder installed no box shows and
// the responder's answer is taken. Without one, while a message sink is
// installed, the question goes to the sink and the default is taken.
void LMSetQuestionResponder(std::function<TLMAnswer(const TLMMessage&)> responder);

// Tests divert the boxes: with a sink installed nothing modal is shown and
// every message goes to the sink. An empty function restores the boxes.
void LMSetMessageSink(std::function<void(const TLMMessage&)> sink);
