#pragma once
// The test certificates live in tests/support; this name stays for the callers that
// still include it from here.
#include "support/TestCertificates.h"
