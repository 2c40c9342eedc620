#include "platform/ui/lmmessages.h"

#include <cxxabi.h>

#include <QApplication>
#include <QMessageBox>
#include <cstdlib>
#include <memory>

namespace {
std::function<void(const TLMMessage&)> gSink;

std::string Title() { return QApplication::applicationDisplayName().toStdString(); }

void Show(TLMMessageKind kind, const std::string& text) {
  TLMMessage m{kind, Title(), text};
  if (gSink) {
    gSink(m);
    return;
  }
  QMessageBox box(kind == lmmkError ? QMessageBox::Critical : QMessageBox::NoIcon,
                  QString::fromStdString(m.Caption), QString::fromStdString(m.Text),
                  QMessageBox::Ok, QApplication::activeWindow());
  box.exec();
}

std::string Demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                           std::free);
  return status == 0 && d ? std::string(d.get()) : std::string(name);
}
}  // namespace

void LMShowMessage(const std::string& text) { Show(lmmkInformation, text); }

void LMShowException(const std::exception& e) {
  std::string msg = e.what();
  if (!msg.empty() && msg.back() != '.') msg += '.';
  Show(lmmkError, msg);
}

std::string LMExceptionClassName(std::exception_ptr e) {
  if (!e) return {};
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return Demangle(typeid(x).name());
  } catch (...) {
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
