// Test support: a loopback port for a server the test starts itself.
#pragma once

namespace nd::testing {

// A port on 127.0.0.1 that nothing listens on right now.
int free_loopback_port();

}  // namespace nd::testing
