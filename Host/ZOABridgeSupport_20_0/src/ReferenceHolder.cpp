/*
 * Creates and frees reference holders, each a record pointing to its own NUL-terminated copy of a
 * text.
 */
#include "ZOA/Framework/Bridges/BridgeDescriptor.h"

#include <cstring>
#include <limits>
#include <new>

#include "ZOA/HostMemory.h"
#include "ZOA/HostResultCodes.h"
#include "ZOA/ZOAException_20.h"

namespace ZOA {
namespace Framework {
namespace Bridges {

void freeReferenceHolder(ZOAReferenceHolder* holder) {
  if (!holder) return;
  // The text pointer lies inside the holder, so the text goes first.
  ZOA_FreeMem_20_0(holder->text, 0);
  ZOA_FreeMem_20_0(holder, 0);
}

ZOAReferenceHolder* newReferenceHolder(const std::string& text) {
  // The length is an int32_t and one more byte is needed for the terminator, so 2147483646 bytes
  // is the longest text accepted.
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() - 1)) {
    raiseSystemException(HostCodes::kInvalidArgument,
                         "newReferenceHolder: reference text of " + std::to_string(text.size()) +
                             " bytes does not fit a holder");
  }
  auto* holder = static_cast<ZOAReferenceHolder*>(ZOA_AllocMemZero_20_0(sizeof(ZOAReferenceHolder), 0));
  auto* copy = static_cast<char*>(ZOA_AllocMem_20_0(text.size() + 1, 0));
  // Both allocations are tested together, so if just one succeeded its block is released before
  // the throw.
  if (!holder || !copy) {
    ZOA_FreeMem_20_0(copy, 0);
    ZOA_FreeMem_20_0(holder, 0);
    throw std::bad_alloc();
  }
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  holder->length = static_cast<int32_t>(text.size());
  holder->text = copy;
  return holder;
}

}  // namespace Bridges
}  // namespace Framework
}  // namespace ZOA
