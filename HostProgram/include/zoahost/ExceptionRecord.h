#pragma once
// One call's exception record (the ZOABinary Exception value a call raises into),
// emptied when the object goes, with what the programs print of it. Header-only; not
// thread-safe (one call's own).
//
//   zoahost::ExceptionRecord exception;
//   proxy.invoke(method, args, &result, &exception.record);
//   if (exception.raised()) ... exception.className() ... exception.text()
#include <cstdint>
#include <string>

#include "ZOA/ZOAValues.h"

namespace zoahost {

class ExceptionRecord {
 public:
  ExceptionRecord() = default;
  ~ExceptionRecord() { ZOA::Values::clearException(record); }
  ExceptionRecord(const ExceptionRecord&) = delete;
  ExceptionRecord& operator=(const ExceptionRecord&) = delete;

  bool raised() const { return ZOA::Values::isRaised(record); }
  // The exception's class, "(no class)" when the record names none.
  std::string className() const { return record.typeCode ? record.typeCode->getName() : "(no class)"; }
  std::string text() const { return ZOA::Values::getString(record.text); }
  // Whether the exception is the host's system exception: a failure of the bridge,
  // local or the peer's, rather than one the called method declares.
  bool isSystemException() const { return record.typeCode && record.typeCode->getName() == kSystemExceptionClass; }
  // The system exception's code; 0 for any other exception.
  int32_t systemExceptionCode() const { return isSystemException() ? ZOA::Values::systemExceptionCode(record) : 0; }

  ZOAExceptionRecord record{};

 private:
  static constexpr const char* kSystemExceptionClass = "ZOA.ZOASystemException";
};

}  // namespace zoahost
