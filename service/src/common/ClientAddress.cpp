/*
 * Works out which address a login counts against. IPv4 and IPv6 text is parsed into one 16-byte
 * form, so that list entries and client addresses compare bit by bit in the same way.
 * CAddressList::Add stores networks in that form and Contains tests an address against them;
 * ResolveClientAddress uses such a list to decide how far back through the forwarded hops to go.
 * ThrottleAddressKey turns an address into the text to count under.
 */
#include "ClientAddress.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace vexoauthd {

namespace {

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Parses an IPv4 or IPv6 address into 16 bytes (IPv4 mapped); bV4 tells which.
bool ParseAddress(const std::string& s, unsigned char* p, bool& bV4) {
    in_addr a4{};
    if (inet_pton(AF_INET, s.c_str(), &a4) == 1) {
        static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        std::memcpy(p, kMapped, 12);
        std::memcpy(p + 12, &a4, 4);
        bV4 = true;
        return true;
    }
    in6_addr a6{};
    if (inet_pton(AF_INET6, s.c_str(), &a6) == 1) {
        std::memcpy(p, &a6, 16);
        bV4 = IN6_IS_ADDR_V4MAPPED(&a6);
        return true;
    }
    return false;
}

bool SamePrefix(const unsigned char* a, const unsigned char* b, int nBits) {
    int nBytes = nBits / 8;
    if (std::memcmp(a, b, static_cast<size_t>(nBytes)) != 0) return false;
    int rest = nBits % 8;
    // Stops before the masked compare: with a 128-bit prefix nBytes is 16, and a[16] would lie
    // past the array. A 100-bit prefix compares 12 bytes, then the top four bits under mask 0xf0.
    if (rest == 0) return true;
    unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
    return (a[nBytes] & mask) == (b[nBytes] & mask);
}

}  // namespace

bool CAddressList::Add(const std::string& lpEntry) {
    std::string addr = lpEntry;
    int prefix = -1;
    size_t slash = lpEntry.find('/');
    if (slash != std::string::npos) {
        addr = lpEntry.substr(0, slash);
        const char* b = lpEntry.data() + slash + 1;
        const char* e = lpEntry.data() + lpEntry.size();
        auto [ptr, ec] = std::from_chars(b, e, prefix);
        if (ec != std::errc() || ptr != e || b == e) return false;
    }
    SNet net{};
    bool v4 = false;
    if (!ParseAddress(addr, net.m_bytes, v4)) return false;
    int maxBits = v4 ? 32 : 128;
    if (prefix < 0) prefix = maxBits;
    if (prefix > maxBits) return false;
    net.m_nPrefix = v4 ? prefix + 96 : prefix;
    m_rcNets.push_back(net);
    return true;
}

bool CAddressList::Contains(const std::string& lpAddress) const {
    unsigned char p[16];
    bool v4 = false;
    if (!ParseAddress(lpAddress, p, v4)) return false;
    for (const auto& n : m_rcNets)
        if (SamePrefix(p, n.m_bytes, n.m_nPrefix)) return true;
    return false;
}

std::string ResolveClientAddress(const std::string& lpPeer,
                                 const std::vector<std::string>& rcForwardedFor,
                                 const CAddressList& trustedProxies) {
    if (rcForwardedFor.empty() || !trustedProxies.Contains(lpPeer)) return lpPeer;
    std::vector<std::string> hops;
    for (const auto& value : rcForwardedFor) {
        size_t start = 0;
        // The <= gives an empty value, or one ending in a comma, a last empty hop, which ends the
        // walk below when it is reached.
        while (start <= value.size()) {
            size_t comma = value.find(',', start);
            if (comma == std::string::npos) comma = value.size();
            hops.push_back(Trim(value.substr(start, comma - start)));
            start = comma + 1;
        }
    }
    std::string client = lpPeer;
    for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
        unsigned char p[16];
        bool v4 = false;
        if (it->size() > 64 || !ParseAddress(*it, p, v4)) break;
        client = *it;
        if (!trustedProxies.Contains(client)) break;
    }
    return client;
}

std::string ThrottleAddressKey(const std::string& lpAddress) {
    unsigned char p[16];
    bool v4 = false;
    if (!ParseAddress(lpAddress, p, v4)) return lpAddress;
    char buf[INET6_ADDRSTRLEN];
    if (v4) {
        inet_ntop(AF_INET, p + 12, buf, sizeof buf);
        return buf;
    }
    std::memset(p + 8, 0, 8);
    inet_ntop(AF_INET6, p, buf, sizeof buf);
    return std::string(buf) + "/64";
}

}  // namespace vexoauthd
