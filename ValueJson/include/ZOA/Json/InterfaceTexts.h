#pragma once
// How Interface values become reference texts and back. The mapping itself knows no
// bridge: only a loaded bridge can export an object (getLangProxy) or turn a text into a
// proxy (getZOABinProxy), so the caller that has one hands the mapping this adapter.
#include <string>

#include "ZOA/ZOABinaryTypes.h"
#include "ZOA/ZOATypeCode_20_0.h"

namespace ZOA {
namespace Json {

class InterfaceTexts {
 public:
  virtual ~InterfaceTexts() = default;
  // The reference text of `object`, offered as `interfaceType`. Raises std::exception
  // (its what() becomes the reason of the mapping's error) when there is none.
  virtual std::string textOf(const ZOATypeCode_20_0* interfaceType, ZOABinaryObject* object) = 0;
  // An object for the text with one reference for the caller; raises std::exception
  // when the text is refused.
  virtual ZOABinaryObject* objectOf(const ZOATypeCode_20_0* interfaceType, const std::string& text) = 0;
};

}  // namespace Json
}  // namespace ZOA
