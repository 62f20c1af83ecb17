/*
 * Owns one heap block holding a value, together with the type needed to destroy it. Ownership
 * moves between objects by nulling the source block, and a null block marks an empty object that
 * the destructor skips.
 */
#include "ZOA/Values/OwnedValue.h"

#include <cstring>
#include <new>
#include <utility>

#include "ZOA/HostMemory.h"
#include "ZOA/ZOABinary.h"
#include "ZOA/ZOAValues.h"

namespace ZOA {
namespace Values {

OwnedValue::OwnedValue(ZOATypeCode_20_0* type) {
  if (!type) misuse("OwnedValue: no type code");
  m_type = TypeCodeRef::retain(type);
  m_block = ZOA_AllocMemZero_20_0(static_cast<size_t>(type->bridgeData().size) + 1, 0);
  if (!m_block) throw std::bad_alloc();
}

OwnedValue OwnedValue::adopt(ZOATypeCode_20_0* type, void* block) {
  if (!type) misuse("OwnedValue::adopt: no type code");
  OwnedValue value;
  value.m_type = TypeCodeRef::retain(type);
  value.m_block = block;
  return value;
}

OwnedValue::OwnedValue(OwnedValue&& other) noexcept
    : m_type(std::move(other.m_type)), m_block(other.m_block) {
  other.m_block = nullptr;
}

OwnedValue& OwnedValue::operator=(OwnedValue&& other) noexcept {
  // Without this test a self-move would destroy the value it is meant to keep.
  if (this != &other) {
    destroy();
    m_type = std::move(other.m_type);
    m_block = other.m_block;
    other.m_block = nullptr;
  }
  return *this;
}

OwnedValue::~OwnedValue() { destroy(); }

void OwnedValue::clear() {
  if (!m_block) return;
  ZOA_DestroyBinary(m_type.get(), m_block);
  // The block stays allocated and is zeroed, so it can be filled again as a new value of the same
  // type.
  std::memset(m_block, 0, m_type->bridgeData().size);
}

// The caller takes over the block and whatever the value in it owns.
void* OwnedValue::release() {
  void* block = m_block;
  m_block = nullptr;
  m_type.reset();
  return block;
}

void OwnedValue::checkSize(size_t size) const {
  if (!m_block) misuse("OwnedValue::as: the value is empty");
  checkValueSize(m_type.get(), size, "OwnedValue::as");
}

void OwnedValue::destroy() noexcept {
  if (!m_block) return;
  ZOA_DestroyBinary(m_type.get(), m_block);
  ZOA_FreeMem_20_0(m_block, 0);
  m_block = nullptr;
  m_type.reset();
}

}  // namespace Values
}  // namespace ZOA
