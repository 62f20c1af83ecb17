/*
 * Keeps the process-wide table of named services and hands out counted references to them, by name
 * or by the interface they implement. The table and the kernel id share m_mutex. Methods that drop
 * references first move them into a local that outlives the lock, so a service's destructor can
 * call back into the kernel without deadlock. installStandardServices fills the table from the
 * environment, and the free functions at the end are thin entry points.
 */
#include "ZOA/Kernel.h"

#include "KernelAccessService.h"
#include "KernelServiceProvider.h"
#include "ZOA/HostResultCodes.h"
#include "ZOA/ServiceObject.h"
#include "ZOA/Services/EnvironmentRegistryService.h"
#include "ZOA/Services/GeneralRemotingRemoteService.h"
#include "ZOA/Services/LoggerService.h"
#include "ZOA/Services/MessageDispatcherService.h"
#include "ZOA/ZOAException_20.h"

namespace ZOA {

Kernel& Kernel::instance() {
  // Never destroyed: bridge threads may look services up while the process exits.
  static Kernel* kernel = [] {
    // Placement into static storage means no destructor is run at exit; the enclosing static
    // initializer runs once even when several threads arrive together.
    alignas(Kernel) static unsigned char storage[sizeof(Kernel)];
    return ::new (storage) Kernel();
  }();
  return *kernel;
}

void Kernel::setKernelId(uint32_t kernelId) {
  ZOA::Threading::MutexLock_20_0 lock(m_mutex);
  m_kernelId = kernelId;
}

uint32_t Kernel::kernelId() const {
  ZOA::Threading::MutexLock_20_0 lock(m_mutex);
  return m_kernelId;
}

void Kernel::registerService(const std::string& name, CountedRef<ZOAIService> service) {
  if (name.empty() || !service) {
    raiseSystemException(HostCodes::kInvalidArgument,
                         "Kernel::registerService: a service needs a name and an object (name='" +
                             name + "')");
  }
  CountedRef<ZOAIService> replaced;  // released after the lock: its destructor may run
  {
    ZOA::Threading::MutexLock_20_0 lock(m_mutex);
    for (auto& entry : m_services) {
      if (entry.first == name) {
        // Replacing in place keeps the entry's position, so the order in which
        // findServiceByInterface asks the services does not change.
        replaced = std::move(entry.second);
        entry.second = std::move(service);
        return;
      }
    }
    m_services.emplace_back(name, std::move(service));
  }
}

void Kernel::unregisterService(const std::string& name) {
  CountedRef<ZOAIService> removed;
  ZOA::Threading::MutexLock_20_0 lock(m_mutex);
  for (auto it = m_services.begin(); it != m_services.end(); ++it) {
    if (it->first == name) {
      removed = std::move(it->second);
      m_services.erase(it);
      break;
    }
  }
  // `removed` is declared before the lock, so it is released after the unlock.
}

void Kernel::reset() {
  std::vector<std::pair<std::string, CountedRef<ZOAIService>>> dropped;
  ZOA::Threading::MutexLock_20_0 lock(m_mutex);
  // The swap empties the table in one step under the lock. The old references are released when
  // dropped goes out of scope, which is after the unlock because locals are destroyed in reverse
  // order.
  dropped.swap(m_services);
  m_kernelId = 0;
}

CountedRef<ZOAIService> Kernel::findService(const std::string& name) const {
  ZOA::Threading::MutexLock_20_0 lock(m_mutex);
  for (const auto& entry : m_services) {
    // The reference is copied while the lock is held, so a concurrent unregisterService cannot
    // destroy the service between finding and returning it.
    if (entry.first == name) return entry.second;
  }
  return CountedRef<ZOAIService>();
}

bool Kernel::findServiceByInterface(const ZOAUUID& interfaceId, void** out) const {
  if (!out) return false;
  // The copied references keep the services alive during the queries, even one unregistered
  // meanwhile; the first in table order that answers wins.
  std::vector<CountedRef<ZOAIService>> services;
  {
    ZOA::Threading::MutexLock_20_0 lock(m_mutex);
    services.reserve(m_services.size());
    for (const auto& entry : m_services) services.push_back(entry.second);
  }
  // Asked outside the lock: a service's queryInterface is its own code.
  for (const auto& service : services) {
    void* found = nullptr;
    // The reference that queryInterface counted passes to the caller through out, and the caller
    // must release it; when false is returned, out is not written.
    if (service->queryInterface(interfaceId, &found) == 0 && found) {
      *out = found;
      return true;
    }
  }
  return false;
}

void Kernel::installStandardServices() {
  // Everything is built first, so that a malformed configuration raises before any
  // service is replaced.
  CountedRef<LoggerService> logger = LoggerService::fromEnvironment();
  CountedRef<MessageDispatcherService> dispatcher = MessageDispatcherService::fromEnvironment();
  CountedRef<EnvironmentRegistryService> registry = EnvironmentRegistryService::fromEnvironment();
  CountedRef<GeneralRemotingRemoteService> remoting = makeService<GeneralRemotingRemoteService>();

  // Without a configured logger nothing is registered here, so a logger registered earlier stays
  // in place.
  if (logger) registerService(LoggerService::serviceName(), CountedRef<ZOAIService>::retain(logger->asService()));
  registerService(MessageDispatcherService::serviceName(),
                  CountedRef<ZOAIService>::retain(dispatcher->asService()));
  registerService(EnvironmentRegistryService::serviceName(),
                  CountedRef<ZOAIService>::retain(registry->asService()));
  registerService(GeneralRemotingRemoteService::serviceName(),
                  CountedRef<ZOAIService>::retain(remoting->asService()));
}

CountedRef<ZOAIService> getZOAService_20(const std::string& name, const std::string& /*unused1*/,
                                         const std::string& /*unused2*/) {
  return Kernel::instance().findService(name);
}

CountedRef<ZOAIServiceProviderInterface> getServiceProvider_20() {
  return makeService<KernelServiceProvider>();
}

uint32_t getZOAKernelID_20() { return Kernel::instance().kernelId(); }

CountedRef<ZOAIKernelAccessInterface> getKernelAccessInterface_20_0() {
  return makeService<KernelAccessService>();
}

}  // namespace ZOA
