/*
 * Shows messages, questions and exceptions as modal Qt boxes, or hands them to installed
 * functions. Messages and exceptions end in Show, which tests gSink; LMAsk tests gResponder first,
 * then gSink. A guarded call passes from LMSafeCall to LMShowExceptionObject, which rethrows the
 * pointer to learn its type and goes on to LMShowException or, for other types, LMShowMessage.
 */
#include "platform/ui/lmmessages.h"

#include <cxxabi.h>

#include <QApplication>
#include <QMessageBox>
#include <cstdlib>
#include <memory>

namespace {
std::function<void(const TLMMessage&)> gSink;
std::function<TLMAnswer(const TLMMessage&)> gResponder;

std::string Title() { return QApplication::applicationDisplayName().toStdString(); }

void Show(TLMMessageKind kind, const std::string& text) {
  TLMMessage m{kind, Title(), text};
  if (gSink) {
    gSink(m);
    return;
  }
  QMessageBox box(kind == lmmkError     ? QMessageBox::Critical
                  : kind == lmmkWarning ? QMessageBox::Warning
                                        : QMessageBox::NoIcon,
                  QString::fromStdString(m.Caption), QString::fromStdString(m.Text),
                  QMessageBox::Ok, QApplication::activeWindow());
  box.exec();
}

std::string Demangle(const char* name) {
  int status = 0;
  // The runtime returns a malloc'ed buffer, hence std::free as the deleter. A name it cannot
  // demangle is returned raw.
  std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                           std::free);
  return status == 0 && d ? std::string(d.get()) : std::string(name);
}
}  // namespace

void LMShowMessage(const std::string& text) { Show(lmmkInformation, text); }

void LMShowWarning(const std::string& text) { Show(lmmkWarning, text); }

TLMAnswer LMAsk(const std::string& text, std::initializer_list<TLMAnswer> buttons) {
  TLMMessage m{lmmkQuestion, Title(), text};
  // With an empty button list the sink path answers lmaCancel.
  const TLMAnswer first = buttons.size() ? *buttons.begin() : lmaCancel;
  bool hasCancel = false;
  for (TLMAnswer a : buttons) hasCancel |= a == lmaCancel;
  if (gResponder) return gResponder(m);
  if (gSink) {
    gSink(m);
    return first;
  }
  QMessageBox box(QMessageBox::Question, QString::fromStdString(m.Caption),
                  QString::fromStdString(m.Text), QMessageBox::NoButton,
                  QApplication::activeWindow());
  struct TButton {
    TLMAnswer Answer;
    QMessageBox::StandardButton Button;
  };
  // Read in both directions: from answer to button when the box is filled, and from the clicked
  // button back to the answer.
  static constexpr TButton kButtons[] = {{lmaSave, QMessageBox::Save},
                                         {lmaDiscard, QMessageBox::Discard},
                                         {lmaCancel, QMessageBox::Cancel},
                                         {lmaYes, QMessageBox::Yes},
                                         {lmaNo, QMessageBox::No}};
  auto standard = [](TLMAnswer a) {
    for (const TButton& b : kButtons)
      if (b.Answer == a) return b.Button;
    return QMessageBox::Cancel;
  };
  for (TLMAnswer a : buttons) box.addButton(standard(a));
  box.setDefaultButton(standard(first));
  box.exec();
  QAbstractButton* chosen = box.clickedButton();
  for (const TButton& b : kButtons)
    if (chosen && box.standardButton(chosen) == b.Button) return b.Answer;
  // Reached when no button of the table was clicked: {lmaYes, lmaNo} gives lmaNo, a list with
  // lmaCancel gives lmaCancel.
  return hasCancel ? lmaCancel : lmaNo;
}

void LMSetQuestionResponder(std::function<TLMAnswer(const TLMMessage&)> responder) {
  gResponder = std::move(responder);
}

void LMShowException(const std::exception& e) {
  std::string msg = e.what();
  // "Disk full" becomes "Disk full."; a text that ends with a full stop, or is empty, stays as it
  // is.
  if (!msg.empty() && msg.back() != '.') msg += '.';
  Show(lmmkError, msg);
}

std::string LMExceptionClassName(std::exception_ptr e) {
  if (!e) return {};
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    // typeid of a reference to a polymorphic class gives the thrown class, not std::exception.
    return Demangle(typeid(x).name());
  } catch (...) {
    // catch (...) names no object, so the type comes from the C++ runtime: a thrown int gives
    // "int". It must be asked while the exception is being handled.
    const std::type_info* t = abi::__cxa_current_exception_type();
    return t ? Demangle(t->name()) : std::string("unknown exception");
  }
}

void LMShowExceptionObject(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    LMShowException(x);
  } catch (...) {
    LMShowMessage(LMExceptionClassName(std::current_exception()));
  }
}

void LMSafeCall(const std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
    LMShowExceptionObject(std::current_exception());
  }
}

void LMSetMessageSink(std::function<void(const TLMMessage&)> sink) { gSink = std::move(sink); }
