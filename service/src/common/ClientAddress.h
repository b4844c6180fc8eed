// The address a login is counted against: the peer's, or, when the peer is a
// trusted proxy, the client address that the proxies put in X-Forwarded-For.
#pragma once

#include <string>
#include <vector>

namespace vexoauthd {

// A list of addresses and networks (IPv4 and IPv6, "a.b.c.d", "a.b.c.d/n",
// "x::y", "x::y/n").
class CAddressList {
public:
    // Adds one entry; false when it is not an address or network.
    bool Add(const std::string& lpEntry);
    bool Contains(const std::string& lpAddress) const;
    bool Empty() const { return m_rcNets.empty(); }

private:
    struct SNet {
        unsigned char m_bytes[16];  // IPv4 as IPv4-mapped IPv6
        int m_nPrefix;              // bits, of the 128
    };
    std::vector<SNet> m_rcNets;
};

// The client's address: lpPeer itself unless lpPeer is trusted; then the
// rightmost X-Forwarded-For hop that is not a trusted proxy (the one our
// nearest proxy saw), or the leftmost when every hop is trusted. A hop that
// is not an address ends the walk at the hop that handed it over.
// rcForwardedFor holds the values of every X-Forwarded-For header in order.
std::string ResolveClientAddress(const std::string& lpPeer,
                                 const std::vector<std::string>& rcForwardedFor,
                                 const CAddressList& trustedProxies);

// The text the throttle counts an address under: an IPv4 address as itself
// (also when IPv4-mapped), an IPv6 address as its /64 network, because one
// host usually holds a whole /64. Anything else is returned unchanged.
std::string ThrottleAddressKey(const std::string& lpAddress);

}  // namespace vexoauthd
