// hub_listener: an object of this process called back by another process through the
// bridge. It loads the bridge the way a kernel does, builds a local Demo.IListener that
// prints what it hears, turns a zoahost's hub reference text into a proxy and subscribes
// the listener (the hub calls it back at once, during the call), publishes a few texts
// (the hub calls it again for each), clears the hub (which gives back the reference it
// held on the listener) and cleans the bridge up.
//
//   hub_listener [options] REF-OR-FILE      a reference text, or a file whose first
//                                           line holds one
//   hub_listener [options] --ref-file FILE  the first line of FILE (as written by
//                                           zoahost serve --export hub --ref-file FILE)
//
// Exit status: 0 success, 1 a bridge failure (loading, initialising, the proxy, a call
// that did not reach the hub, a text the listener did not hear), 2 bad usage (options,
// the reference file).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "samples/Calculator.h"
#include "samples/Hub.h"
#include "ZOA/Component/LocalObjectBuilder.h"
#include "ZOA/Component/ObjectRef.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOABinary.h"
#include "ZOA/ZOAException_20.h"
#include "ZOA/ZOAValues.h"
#include "zoahost/BridgeLibrary.h"
#include "zoahost/ClientProgram.h"
#include "zoahost/ExceptionRecord.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;

// The caller's own kernel: not the hub's (zoahost's default is 1).
constexpr uint32_t kDefaultKernelId = 3;

// Method indexes of Demo.IHub (SampleComponents/types/calculator.xml).
constexpr int32_t kSubscribe = 0;
constexpr int32_t kPublish = 1;
constexpr int32_t kClear = 4;

const char* const kPublished[] = {"first news", "second news", "last news"};

const char kUsage[] =
    "usage: hub_listener [options] (REF-OR-FILE | --ref-file FILE)\n"
    "  REF-OR-FILE       the hub's reference text, as zoahost serve --export hub prints it,\n"
    "                    or a file whose first line holds one\n"
    "  --ref-file FILE   read the reference text from the first line of FILE\n"
    "options:\n"
    "  --bridge PATH     the bridge library to load (default: the one built with this program)\n"
    "  --kernel-id N     this process's kernel id, decimal or 0x-hexadecimal (default 3)\n"
    "  --help            this text\n";

// What the listener heard, in order. The hub calls it on a connection thread of this
// process's bridge server, so the texts have a mutex.
struct Heard {
  std::mutex mutex;
  std::vector<std::string> texts;  // guarded by mutex

  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return texts.size();
  }
  // The texts from `first` up to `end` (at most all of them), each quoted, joined by
  // blanks; "(none)" when there are none.
  std::string quoted(size_t first, size_t end) {
    std::lock_guard<std::mutex> lock(mutex);
    std::string line;
    for (size_t i = first; i < end && i < texts.size(); ++i) line += (line.empty() ? "\"" : " \"") + texts[i] + "\"";
    return line.empty() ? "(none)" : line;
  }
};

ZOA::Component::LocalObjectRef makeListener(const std::shared_ptr<Heard>& heard) {
  return ZOA::Component::LocalObjectBuilder("HubListener:1.0")
      .implement(ZOA::getCachedTypeCode_20_0(zoasamples::kListenerInterface, false))
      .on("notify",
          [heard](ZOA::Component::CallFrame& f) {
            const std::string text = f.string(0);
            std::printf("listener heard \"%s\"\n", text.c_str());
            std::fflush(stdout);
            std::lock_guard<std::mutex> lock(heard->mutex);
            heard->texts.push_back(text);
          })
      .build();
}

// False, with the failure reported and why, when the call raised.
bool ok(const zoahost::ClientProgram& client, const zoahost::ExceptionRecord& exception, const char* call) {
  if (!exception.raised()) return true;
  std::fprintf(stderr, "hub_listener: %s failed: %s \"%s\"\n", call, exception.className().c_str(),
               exception.text().c_str());
  const std::string why = client.diagnosis(exception);
  if (!why.empty()) std::fprintf(stderr, "hub_listener: %s\n", why.c_str());
  return false;
}

// The calls; false after the first that failed. *duringSubscribe: how many texts the
// listener heard before subscribe returned.
bool talkToHub(const zoahost::ClientProgram& client, const ZOA::Component::ObjectRef& hub, ZOABinaryObject* listener,
               Heard& heard, size_t* duringSubscribe) {
  {
    ZOABinaryObject* value = listener;
    void* args[] = {&value};
    zoahost::ExceptionRecord exception;
    std::printf("subscribing the listener\n");
    std::fflush(stdout);
    hub.invoke(kSubscribe, args, nullptr, &exception.record);
    if (!ok(client, exception, "subscribe")) return false;
    *duringSubscribe = heard.count();
    std::printf("subscribe returned; the listener heard %zu text(s) during the call\n", *duringSubscribe);
  }
  for (const char* text : kPublished) {
    ZOA::Values::OwnedValue value(ZOA::getTC_ZOA_ZOAString_20_0());
    ZOA::Values::setString(value.as<ZOAString>(), text);
    void* args[] = {value.get()};
    int32_t delivered = 0;
    zoahost::ExceptionRecord exception;
    hub.invoke(kPublish, args, &delivered, &exception.record);
    if (!ok(client, exception, "publish")) return false;
    std::printf("publish(\"%s\") reached %d listener(s)\n", text, delivered);
  }
  {
    zoahost::ExceptionRecord exception;
    hub.invoke(kClear, nullptr, nullptr, &exception.record);
    if (!ok(client, exception, "clear")) return false;
    std::printf("cleared the hub\n");
  }
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  zoahost::ClientProgram client(argc, argv, "hub_listener", kUsage, kDefaultKernelId);
  try {
    zoasamples::loadCalculatorTypes();  // the hub's and the listener's interfaces
  } catch (const ZOA::ZOAException_20& e) {
    std::fprintf(stderr, "hub_listener: cannot load the demo's types: %s\n", e.getText().c_str());
    return kExitFailed;
  }
  if (!client.start()) return kExitFailed;

  int status = kExitOk;
  zoahost::BridgeLibrary& bridge = client.bridge();
  std::string error;
  auto heard = std::make_shared<Heard>();
  {
    ZOA::Component::LocalObjectRef listener = makeListener(heard);
    ZOA::Component::ObjectRef hub = bridge.proxy(zoasamples::kHubInterface, client.referenceText(), &error);
    if (!hub) {
      std::fprintf(stderr, "hub_listener: %s\n", error.c_str());
      status = kExitFailed;
    } else {
      size_t duringSubscribe = 0;
      if (!talkToHub(client, hub, listener.get(), *heard, &duringSubscribe)) status = kExitFailed;
      std::printf("heard during subscribe: %s\n", heard->quoted(0, duringSubscribe).c_str());
      std::printf("heard after subscribe: %s\n", heard->quoted(duringSubscribe, SIZE_MAX).c_str());
      hub.reset();  // the last reference: the proxy gives its remote reference back
      // Once the hub let the listener go, this process's stub for it went too.
      std::printf("released the hub, objectCount=%d\n", bridge.objectCount());
    }
  }
  const size_t expected = 1 + sizeof kPublished / sizeof kPublished[0];
  if (status == kExitOk && heard->count() != expected) {
    std::fprintf(stderr, "hub_listener: the listener heard %zu text(s), not %zu\n", heard->count(), expected);
    status = kExitFailed;
  }
  bridge.cleanup();
  std::printf("cleanup done\n");
  return status;
}
