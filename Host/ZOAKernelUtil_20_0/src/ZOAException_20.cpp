#include "ZOA/ZOAException_20.h"

namespace ZOA {

// Each raise throws its own class by value, so a handler for the derived class catches
// what was raised as the derived class.
void ZOAException_20::raise(const char* exceptionName) {
  m_name = exceptionName ? exceptionName : "";
  throw *this;
}

void ZOASystemException_20::raise(const char* exceptionName) {
  m_name = exceptionName ? exceptionName : "";
  throw *this;
}

void raiseSystemException(int32_t code, const std::string& text) {
  ZOASystemException_20(code, text, false).raise("ZOAException");
}

}  // namespace ZOA
