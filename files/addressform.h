#pragma once

#include <string>
#include <string_view>

// The forms an address may be written in. Addresses here are UTF-8 (a row's CP936 target goes
// through utf8FromAnsi first); origin and host come out as plain ASCII.
namespace quembry {

enum class AddressForm {
    Full,   // the address as found, unchanged
    Origin, // "scheme://host[:port]/"
    Host,   // the host alone
};

// The address in the form; an address that is not an absolute http(s) URL with a host comes
// back unchanged in every form. Origin keeps a port the address names, but not the scheme's
// default one (80, 443), as a browser's origin does; host is lower case, an IDN in its ACE
// form, an IPv6 address in brackets in its shortest form, as a browser's URL.host gives it.
std::string addressInForm(std::string_view address, AddressForm form);

// The host as the host form gives it, or "" when the address is not an absolute http(s) URL
// with a host.
std::string urlHost(std::string_view address);

// A host name (Unicode or ACE, any letter case) in lower-case ACE (IDNA, UTS #46), or "" when
// it holds characters a host name cannot have.
std::string asciiHostName(std::string_view utf8Name);

} // namespace quembry
