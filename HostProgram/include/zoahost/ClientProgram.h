#pragma once
// What the demo programs do before their first call: their command line
// (ClientOptions.h) and the reference it names, then the program's log on standard error
// (ProgramLog.h), watched for what a failed call's diagnosis needs (CallDiagnosis.h),
// SIGPIPE ignored (a peer that goes away mid-call must not end the process), the identity
// the bridge's kwe-secure server needs (BridgeIdentity.h) and the bridge started
// (BridgeLibrary.h). Header-only; not thread-safe (the main thread's).
//
//   zoahost::ClientProgram client(argc, argv, "call_calculator", kUsage, 2);  // exits 2 on bad usage
//   ... load the types the calls need ...
//   if (!client.start()) return 1;
//   ZOA::Component::ObjectRef calc = client.bridge().proxy("Demo.ICalculator", client.referenceText(), &error);
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Server/RegistryLookup.h"
#include "zoahost/BridgeIdentity.h"
#include "zoahost/BridgeLibrary.h"
#include "zoahost/CallDiagnosis.h"
#include "zoahost/ClientOptions.h"
#include "zoahost/DefaultBridge.h"
#include "zoahost/ExceptionRecord.h"
#include "zoahost/ProgramLog.h"

namespace zoahost {

class ClientProgram {
 public:
  // Parses the command line and reads the reference; bad usage or a reference that
  // cannot be read ends the program with its message and status 2.
  ClientProgram(int argc, char** argv, const char* program, const char* usage, uint32_t defaultKernelId)
      : m_program(program),
        m_options(parseClientOptions(argc, argv, program, usage, defaultBridge(), defaultKernelId)) {
    const ReferenceInput reference = referenceOf(m_options);
    if (!reference.read()) {
      std::fprintf(stderr, "%s: %s\n", program, printable(reference.error).c_str());
      std::exit(kExitUsage);
    }
    m_referenceText = reference.text;
    m_por = ZOA::Framework::Remoting::ThriftRpc::RegistryLookup::porFromString(reference.reference.porText);
  }

  // The log, the identity and the bridge; false, with the failure on standard error,
  // when one of them could not be had.
  bool start() {
    std::string error;
    // The log outlives the program's objects: the bridge keeps its logger for good.
    const std::shared_ptr<CallDiagnosis> diagnosis = m_diagnosis;
    const ZOA::CountedRef<ProgramLog> log =
        ProgramLog::create(&error, false, [diagnosis](const std::string& text, int32_t) { diagnosis->observe(text); });
    if (!log) return failed(error);
    m_bridge.setLogger(log->asService());
    ::signal(SIGPIPE, SIG_IGN);
    if (!m_identity.setUp(BridgeIdentity::Policy::kUnlessConfigured, "", &error)) return failed(error);
    if (!m_bridge.start(m_options.bridge, m_options.kernelId, &error)) return failed(error);
    return true;
  }

  BridgeLibrary& bridge() { return m_bridge; }
  const std::string& referenceText() const { return m_referenceText; }

  // Why the call that raised `exception` failed, when it raised the host's system
  // exception (a failure of the bridge); empty for an exception the method declares.
  // The first failure's lines are the ones kept: the demos stop at it.
  std::string diagnosis(const ExceptionRecord& exception) const {
    return exception.isSystemException() ? m_diagnosis->explain(m_por, exception.text()) : std::string();
  }

 private:
  bool failed(const std::string& error) const {
    std::fprintf(stderr, "%s: %s\n", m_program.c_str(), error.c_str());
    return false;
  }

  const std::string m_program;
  const ClientOptions m_options;
  std::string m_referenceText;
  ZOA::Framework::Remoting::ThriftRpc::ZOA_POR m_por;
  const std::shared_ptr<CallDiagnosis> m_diagnosis = std::make_shared<CallDiagnosis>();
  // Declared before the bridge, so that the identity's files outlast its servers.
  BridgeIdentity m_identity;
  BridgeLibrary m_bridge;
};

}  // namespace zoahost
