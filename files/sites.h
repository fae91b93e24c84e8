#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

// One row per web site: the site of an address is its registrable domain under the public
// suffix list, so "a.example.com.cn" and "b.example.com.cn" are one site while
// "x.github.io" and "y.github.io" are two.
namespace quembry {

// The host of an address in lower-case ASCII (IDNA, UTS #46), or "" when it has none:
// the scheme is optional; user, port, path, query and fragment are dropped; an IPv6 address
// keeps its brackets in its shortest form. The address is a CP936 byte string.
std::string addressHost(std::string_view address);

// The site key of an address: the registrable domain of its host (private suffixes such as
// github.io included); the host itself when it is an IP address, has no dot or is a public
// suffix; "<address>" when the address has no usable host, so such a row only ever meets
// rows with the very same address.
std::string siteKey(std::string_view address);

// Lets through the first address of each site, in the order they come.
class SiteFilter final {
public:
    // True when no earlier address had this address's site.
    bool firstOfSite(std::string_view address) { return seen_.insert(siteKey(address)).second; }
    // Forgets every site, for a new run.
    void clear() { seen_.clear(); }

private:
    std::unordered_set<std::string> seen_;
};

} // namespace quembry
