/*
 * Picks one method out of an interface's type code at construction and then answers questions
 * about it by reading that type code again through the stored index, so nothing is copied that
 * could disagree with it.
 */
#include "CallSignature.h"

#include <cstdlib>

#include "MethodText.h"
#include "ZOA/TypeKind.h"
#include "zoahost/CommandLine.h"
#include "zoahost/PrintableText.h"

namespace zoahost {

CallSignature::CallSignature(const ZOA::TypeCodeRef& interfaceType, const std::string& method)
    : m_type(interfaceType) {
  int32_t index = m_type->findMethod(method);
  // A name match wins; only then is the word read as an index. Fewer than ten digits keeps the
  // number within int32_t, and an index equal to the method count, such as 3 of 3 methods, is
  // refused.
  if (index < 0 && !method.empty() && method.size() < 10 && method.find_first_not_of("0123456789") == std::string::npos) {
    const long n = std::strtol(method.c_str(), nullptr, 10);
    if (n < static_cast<long>(m_type->getMethodCount())) index = static_cast<int32_t>(n);
  }
  if (index < 0) {
    std::string names;
    for (uint32_t i = 0; i < m_type->getMethodCount(); ++i) names += (i ? ", " : "") + m_type->getMethodName(i);
    throw UsageError{"no method '" + printable(method) + "' in " + m_type->getName() +
                     " (its methods, by name or by index from 0: " + names + ")"};
  }
  m_index = static_cast<uint32_t>(index);
}

bool CallSignature::returnsValue() const { return returnType()->getKind() != ZOA::tk_void; }

size_t CallSignature::inputCount() const {
  size_t n = 0;
  for (uint32_t p = 0; p < count(); ++p) n += direction(p) != ZOA::dir_out ? 1 : 0;
  return n;
}

std::string CallSignature::text() const { return methodText(*m_type, m_index, false); }

std::string CallSignature::countMessage(size_t given) const {
  return "expected " + std::to_string(inputCount()) + " argument" + (inputCount() == 1 ? "" : "s") +
         " (in and inout), got " + std::to_string(given) + ": " + text();
}

}  // namespace zoahost
