#pragma once
// The sample hub: a local object implementing Demo.IHub (SampleComponents/types/
// calculator.xml), for objects that cross processes. subscribe keeps a listener and calls it back at once
// ("subscribed"); publish calls every kept listener with the text and answers how many
// took it without an exception; keep holds one calculator and kept hands it on (null
// when none); clear lets every held object go. Thread-safe: its state has a mutex, and
// no listener is called with it held.
#include "ZOA/Component/ObjectRef.h"

namespace zoasamples {

constexpr const char* kHubInterface = "Demo.IHub";
constexpr const char* kListenerInterface = "Demo.IListener";
constexpr const char* kHubImplementation = "Hub:1.0";

// A new hub, with the one reference the handle holds. Loads the calculator's types first.
ZOA::Component::LocalObjectRef makeHub();

// Calls a listener's notify; false when the call ended in an exception.
bool notifyListener(ZOABinaryObject* listener, const std::string& text);

}  // namespace zoasamples
