#pragma once

#include "search/ports.h"

#include <string>
#include <vector>

namespace quembry {

// One IPv4 address of a network interface.
struct InterfaceAddress {
    std::string ipv4; // dotted decimal
    bool up = false;
    bool loopback = false;
};

// The address the connectivity test reports: the first IPv4 address of an interface that is up
// and not loopback, or "127.0.0.1" when there is none (no network).
std::string pickLocalAddress(const std::vector<InterfaceAddress>& addresses);

// The connectivity test over this machine's interfaces. The host name is not asked: many
// systems map it to 127.0.0.1 whatever the network does.
class HostConnectivity final : public ConnectivityPort {
public:
    // "" when the interfaces cannot be listed, which lets a run go ahead.
    std::string GetLocalIPAddress() override;
};

} // namespace quembry
