#pragma once
// The one error of the JSON value mapping: bad JSON text, or a JSON value that does not
// fit its type. what() is "PATH: REASON", the path starting at the parameter's name and
// naming the place inside it (`points[3].x: 1e400 is out of range for Real64`), so that a
// user sees which of many arguments, and where in it, to fix.
#include <stdexcept>
#include <string>

namespace ZOA {
namespace Json {

class JsonValueError : public std::runtime_error {
 public:
  JsonValueError(const std::string& path, const std::string& reason)
      : std::runtime_error(path + ": " + reason), m_path(path), m_reason(reason) {}

  const std::string& path() const { return m_path; }
  const std::string& reason() const { return m_reason; }

 private:
  std::string m_path;
  std::string m_reason;
};

}  // namespace Json
}  // namespace ZOA
