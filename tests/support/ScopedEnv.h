#pragma once
// Sets or unsets environment variables for the life of a test and puts the old values
// back afterwards, the last change first.
//   ScopedEnv log("ZOA_LOG", "stderr");      one variable, from construction on
//   ScopedEnv env; env.set("CertDir", dir);  any number, changed as the test goes
#include <cstdlib>
#include <string>
#include <vector>

namespace zoatest {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  // A null value unsets the variable.
  ScopedEnv(const char* name, const char* value) {
    if (value) {
      set(name, value);
    } else {
      unset(name);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
      if (it->wasSet) {
        ::setenv(it->name.c_str(), it->value.c_str(), 1);
      } else {
        ::unsetenv(it->name.c_str());
      }
    }
  }

  void set(const std::string& name, const std::string& value) {
    save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    save(name);
    ::unsetenv(name.c_str());
  }

 private:
  struct Saved {
    std::string name;
    bool wasSet;
    std::string value;
  };
  void save(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    m_saved.push_back({name, old != nullptr, old ? old : ""});
  }
  std::vector<Saved> m_saved;
};

}  // namespace zoatest
