#pragma once

#include "search/ports.h"

namespace quembry {

// The connectivity test: the last IPv4 address of this machine's host name.
class HostConnectivity final : public ConnectivityPort {
public:
    std::string GetLocalIPAddress() override;
};

} // namespace quembry
