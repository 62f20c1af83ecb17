#pragma once
// One ZOABinary value that owns its memory: a zero-filled host block of the type's
// size plus one byte (the size the bridges allocate for arguments), destroyed with
// ZOA_DestroyBinary and freed when the OwnedValue goes. Move-only; not thread-safe.
//
//   ZOA::Values::OwnedValue text(ZOA::getTC_ZOA_ZOAString_20_0());
//   ZOA::Values::setString(text.as<ZOAString>(), "hello");
//   void* args[] = {text.get()};
#include <cstddef>

#include "ZOA/ZOATypeCode_20_0.h"

namespace ZOA {
namespace Values {

class OwnedValue {
 public:
  OwnedValue() = default;
  // Raises ZOASystemException_20 (HostCodes::kInvalidArgument) for a null type code.
  explicit OwnedValue(ZOATypeCode_20_0* type);
  explicit OwnedValue(const TypeCodeRef& type) : OwnedValue(type.get()) {}
  // Takes over a block that came from the host allocator (for example an out
  // argument a callee allocated), with the value inside it.
  static OwnedValue adopt(ZOATypeCode_20_0* type, void* block);
  OwnedValue(OwnedValue&& other) noexcept;
  OwnedValue& operator=(OwnedValue&& other) noexcept;
  OwnedValue(const OwnedValue&) = delete;
  OwnedValue& operator=(const OwnedValue&) = delete;
  ~OwnedValue();

  void* get() const { return m_block; }
  template <class T>
  T& as() const {
    checkSize(sizeof(T));
    return *static_cast<T*>(m_block);
  }
  ZOATypeCode_20_0* type() const { return m_type.get(); }
  explicit operator bool() const { return m_block != nullptr; }

  // Destroys the value in place; the block stays, zero-filled again.
  void clear();
  // Hands the block and the value in it to the caller.
  void* release();

 private:
  void checkSize(size_t size) const;
  void destroy() noexcept;

  TypeCodeRef m_type;
  void* m_block = nullptr;
};

}  // namespace Values
}  // namespace ZOA
