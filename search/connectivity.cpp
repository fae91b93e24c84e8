/*
 * Lists the machine's interfaces through getifaddrs, reduces them to IPv4 records, and leaves the
 * choice to a function that makes no system calls. Where that listing does not exist, the result
 * is the empty string.
 */
#include "search/connectivity.h"

#if defined(__unix__) || defined(__APPLE__)
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#endif

namespace quembry {

std::string pickLocalAddress(const std::vector<InterfaceAddress>& addresses)
{
    for (const InterfaceAddress& a : addresses) {
        // The prefix test also passes over a 127.x address on an interface that lacks the loopback
        // flag.
        if (a.up && !a.loopback && !a.ipv4.starts_with("127."))
            return a.ipv4;
    }
    return "127.0.0.1";
}

std::string HostConnectivity::GetLocalIPAddress()
{
#if defined(__unix__) || defined(__APPLE__)
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return {};
    std::vector<InterfaceAddress> addresses;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface without an address has a null ifa_addr, so that is tested before the family
        // is read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            continue;
        addresses.push_back({text, (i->ifa_flags & IFF_UP) != 0, (i->ifa_flags & IFF_LOOPBACK) != 0});
    }
    ::freeifaddrs(list);
    return pickLocalAddress(addresses);
#else
    return {};
#endif
}

} // namespace quembry
