/*
 * Gathers the machine's host name and interface addresses, turns them into the URLs shown to
 * devices, and judges Host headers. ReadHostNetwork fills a HostNetwork, which ShareURLs filters
 * through LocalName and PrivateIPv4; ShareHostOK works on text alone and takes the local name from
 * its caller. The functions keep no state between calls. Bad input gives an empty, false or
 * default result, not an error.
 */
#include "sharing/share_net.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "http/headers.h"

namespace zv::sharing {
namespace {

constexpr int kDefaultSharePort = 8420;
constexpr std::string_view kLocalSuffix = ".local";

bool IPLiteral(std::string_view s) {
  // INET6_ADDRSTRLEN counts the closing zero, so a text of that size is already too long. The
  // check also bounds the copy, which inet_pton needs because a string_view need not end in a
  // zero.
  if (s.empty() || s.size() >= INET6_ADDRSTRLEN) return false;
  std::string text(s);
  std::array<unsigned char, sizeof(in6_addr)> buf{};
  return inet_pton(AF_INET, text.c_str(), buf.data()) == 1 ||
         inet_pton(AF_INET6, text.c_str(), buf.data()) == 1;
}

// The host part of a Host header: "[v6]:port" and "[v6]" lose the brackets, "name:port"
// loses the port; anything with more colons is taken as it stands (a bare IPv6 literal).
std::string_view HostPart(std::string_view host) {
  if (host.starts_with('[')) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return host;
    std::string_view rest = host.substr(close + 1);
    // Only a port may follow the bracket: "[::1]:8420" gives "::1", while "[::1]x" comes back
    // whole and then fails as an address.
    if (!rest.empty() && !rest.starts_with(':')) return host;
    return host.substr(1, close - 1);
  }
  size_t colon = host.find(':');
  // Exactly one colon means a port: "studio.local:8420" gives "studio.local", while "::1" has two
  // and is kept.
  if (colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos) {
    return host.substr(0, colon);
  }
  return host;
}

std::string LowerASCII(std::string_view s) {
  std::string out(s);
  // The parameter is unsigned because std::tolower is undefined for negative values, which a plain
  // char can hold.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::string ReadHostName() {
  std::array<char, 256> name{};
  // The last byte is held back and stays zero, so a name cut short by gethostname still ends
  // properly.
  if (gethostname(name.data(), name.size() - 1) != 0) return "";
  return name.data();
}

HostNetwork ReadHostNetwork() {
  HostNetwork net;
  net.hostname = ReadHostName();

  ifaddrs* list = nullptr;
  // The host name is already set, so a failure here still leaves the ".local" URL.
  if (getifaddrs(&list) != 0) return net;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_name == nullptr) continue;
    // Interfaces keep the order in which the system first lists them.
    auto it = std::find_if(net.interfaces.begin(), net.interfaces.end(),
                           [&](const NetInterface& i) { return i.name == a->ifa_name; });
    // getifaddrs gives one entry per address, so an interface with IPv4 and IPv6 comes up more
    // than once. Later entries add to the first, whose flags are kept.
    if (it == net.interfaces.end()) {
      net.interfaces.push_back({.name = a->ifa_name,
                                .up = (a->ifa_flags & IFF_UP) != 0,
                                .loopback = (a->ifa_flags & IFF_LOOPBACK) != 0});
      // push_back may move the elements, so the iterator is taken afresh.
      it = net.interfaces.end() - 1;
    }
    // An interface without an address stays in the list with no addresses.
    if (a->ifa_addr == nullptr) continue;
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (a->ifa_addr->sa_family == AF_INET) {
      auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      if (inet_ntop(AF_INET, &in->sin_addr, text.data(), text.size())) {
        it->addresses.emplace_back(text.data());
      }
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
      if (inet_ntop(AF_INET6, &in6->sin6_addr, text.data(), text.size())) {
        it->addresses.emplace_back(text.data());
      }
    }
  }
  // The names and addresses have been copied into strings, so nothing points into the list any
  // more.
  freeifaddrs(list);
  return net;
}

int SharePort(std::string_view share_addr) {
  // The last colon, so that "[::]:9000" gives 9000.
  size_t colon = share_addr.rfind(':');
  if (colon == std::string_view::npos) return kDefaultSharePort;
  std::string_view port = share_addr.substr(colon + 1);
  int n = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
  // The end check turns down "80a", where from_chars stops after 80. A number too big for int
  // comes back as an error, and 70000 parses but is out of range.
  if (ec != std::errc() || end != port.data() + port.size() || n <= 0 || n > 65535) {
    return kDefaultSharePort;
  }
  return n;
}

std::string LocalName(std::string_view hostname) {
  if (hostname.ends_with('.')) hostname.remove_suffix(1);
  if (hostname.empty()) return "";
  // The size is compared first, since the subtraction below would wrap around for a shorter name.
  if (hostname.size() >= kLocalSuffix.size() &&
      http::EqualsIgnoreCase(hostname.substr(hostname.size() - kLocalSuffix.size()),
                             kLocalSuffix)) {
    return std::string(hostname);
  }
  // "studio.lan" becomes "studio.local". Without a dot, find gives npos and substr takes the whole
  // name.
  return std::string(hostname.substr(0, hostname.find('.'))) + std::string(kLocalSuffix);
}

bool ShareHostOK(std::string_view host, std::string_view local_name) {
  std::string_view h = HostPart(host);
  if (h.empty()) return false;
  if (IPLiteral(h)) return true;
  // Even "localhost" is refused here unless it is the local name.
  return !local_name.empty() && http::EqualsIgnoreCase(h, local_name);
}

bool PrivateIPv4(std::string_view address) {
  std::string text(address);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) != 1) {
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) != 1 || !IN6_IS_ADDR_V4MAPPED(&v6)) return false;
    // The last four bytes of a mapped address are the IPv4 address in network order, the same
    // layout as s_addr.
    std::memcpy(&v4, v6.s6_addr + 12, sizeof(v4));
  }
  uint32_t a = ntohl(v4.s_addr);
  return (a >> 24) == 10 || (a >> 20) == (172u << 4 | 1) || (a >> 16) == (192u << 8 | 168);
}

std::vector<std::string> ShareURLs(int port, const HostNetwork& net) {
  std::vector<std::string> urls;
  std::string suffix = ":" + std::to_string(port);
  if (std::string name = LocalName(net.hostname); !name.empty()) {
    urls.push_back("http://" + LowerASCII(name) + suffix);
  }
  for (const NetInterface& i : net.interfaces) {
    if (!i.up || i.loopback) continue;
    for (const std::string& a : i.addresses) {
      if (!PrivateIPv4(a)) continue;
      std::string shown = a;
      if (shown.find(':') != std::string::npos) shown = shown.substr(shown.rfind(':') + 1);
      urls.push_back(std::string("http://").append(shown).append(suffix));
    }
  }
  return urls;
}

}  // namespace zv::sharing
