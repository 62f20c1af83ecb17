#pragma once
// The host's exception family. Raising throws the most-derived type by value, so
// callers catch ZOASystemException_20 or ZOAException_20 (or std::exception).
#include <cstdint>
#include <exception>
#include <string>

namespace ZOA {

class ZOAException_20 : public std::exception {
 public:
  ZOAException_20(int32_t code, std::string text) : m_code(code), m_text(std::move(text)) {}
  ~ZOAException_20() override = default;

  int32_t getCode() const { return m_code; }
  const std::string& getText() const { return m_text; }
  // The exception name given to raise ("ZOAException" for every bridge failure).
  const std::string& getName() const { return m_name; }
  const char* what() const noexcept override { return m_text.c_str(); }

  [[noreturn]] virtual void raise(const char* exceptionName);

 protected:
  int32_t m_code;
  std::string m_text;
  std::string m_name;
};

class ZOASystemException_20 : public ZOAException_20 {
 public:
  // `flag` is accepted for the host's signature; bridges pass false.
  ZOASystemException_20(int32_t code, std::string text, bool flag = false)
      : ZOAException_20(code, std::move(text)), m_flag(flag) {}
  [[noreturn]] void raise(const char* exceptionName) override;
  bool flag() const { return m_flag; }

 private:
  bool m_flag;
};

// Shorthand for the common case: construct and raise under "ZOAException".
[[noreturn]] void raiseSystemException(int32_t code, const std::string& text);

}  // namespace ZOA
