#include "ZOA/UUIDGen.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include "ZOA/HostErrorCodes.h"
#include "ZOA/ZOAException_20.h"

namespace ZOA {

namespace {

// The host's fixed interface identifiers: ZOAIService and the interfaces that bridges
// cast to. Bridges key tables by them, so no name may ever hash onto one of them.
constexpr ZOAUUID kReserved[] = {
    {0x2f3e0c2315203494ULL, 0x97dd8c68fad5821eULL},  // ZOA.ZOAIService
    {0xecb4a4be37ba3bf0ULL, 0x9a5888f52da66b33ULL},  // ZOA.Framework.ZOAIKernelAccess
    {0x9ec44d40cee83057ULL, 0x8c6b5947e1afddedULL},  // ZOA.Framework.Logger.ZOAILogger
    {0x4b403ac89d8a33f3ULL, 0x9ef072db9e1ff323ULL},  // ZOA.Framework.Remoting.ZOAIGeneralRemotingRemote
    {0x931b9c46328134c6ULL, 0xa926f890be1dacdcULL},  // ZOA.Framework.Remoting.ZOAIEnvironmentRegistry
    {0x98e43e74f54b3a42ULL, 0x9fbf04e18b66453fULL},  // ZOA.Framework.Remoting.ZOAIGeneralRemoting
    {0xbd8961363ca339b2ULL, 0xacb4ad984f07b04fULL},  // ZOA.Framework.Remoting.ZOAIKernelListener
    {0x5f5df2c021d8330bULL, 0xa8e32599df00fdf3ULL},  // ZOA.Framework.ZOAISecurityManager
    {0x75411b72e6683d45ULL, 0x96ec37fdc7862eecULL},  // ZOA.Framework.ZOAIServiceProvider
    {0xc64a6c8920a63649ULL, 0x996a241eaf404f27ULL},  // ZOA.Framework.ZOAIMsgTableManager
};

uint64_t littleEndian64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// SHA-256 over a fixed domain prefix, the attempt number and the text; the first 16
// bytes of the digest are the two little-endian halves.
ZOAUUID digestUUID(const std::string& text, uint32_t attempt) {
  std::string input = "ZOA.genUUID_20_0/" + std::to_string(attempt) + "/" + text;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 16) {
    unsigned long err = ERR_get_error();
    char reason[256] = "unknown error";
    if (err != 0) ERR_error_string_n(err, reason, sizeof reason);
    ERR_clear_error();
    raiseSystemException(HostError::kDigestFailure, std::string("genUUID_20_0: SHA-256 failed: ") + reason);
  }
  return {littleEndian64(digest), littleEndian64(digest + 8)};
}

}  // namespace

bool isReservedUUID(const ZOAUUID& uuid) {
  for (const ZOAUUID& r : kReserved) {
    if (r == uuid) return true;
  }
  return false;
}

ZOAUUID genUUID_20_0(const std::string& text) {
  for (uint32_t attempt = 0;; ++attempt) {
    ZOAUUID uuid = digestUUID(text, attempt);
    if (!uuid.isNull() && !isReservedUUID(uuid)) return uuid;
  }
}

}  // namespace ZOA
