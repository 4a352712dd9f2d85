#pragma once
// A client of a test's own D-Bus bus, and calls to the control object (/test) that the fake
// services of the tests serve beside what they stand in for.
#include <gio/gio.h>

#include <string>

namespace mirovane::test {

// A connection to the bus at `address`, registered with it; null when it does not answer.
GDBusConnection* connect_to_bus(const std::string& address);

// Calls `method` of `interface` on `name`'s /test object (taking a floating `params`); the
// string its reply carries, or empty when it carries none. Throws when the call fails,
// naming the method and the reason.
std::string call_control(GDBusConnection* bus, const char* name, const char* interface, const char* method,
                         GVariant* params = nullptr, int timeout_ms = 10000);

}  // namespace mirovane::test
