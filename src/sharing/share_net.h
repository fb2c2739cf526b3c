// The machine's names and addresses as LAN sharing shows and checks them: the ".local" name,
// the addresses a device on the network can reach, and which host headers the sharing
// listener answers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zv::sharing {

// One network interface, with its addresses as text ("192.168.1.20", "::ffff:10.0.0.5").
struct NetInterface {
  std::string name;
  bool up = false;
  bool loopback = false;
  std::vector<std::string> addresses;
};

// What sharing reads of the machine: its host name and interfaces in the system's order.
struct HostNetwork {
  std::string hostname;  // "" when it cannot be read
  std::vector<NetInterface> interfaces;
};

// The real machine's (gethostname, getifaddrs). Reading fails quietly into empty parts.
HostNetwork ReadHostNetwork();
// Only the host name ("" when it cannot be read): cheap enough for every request.
std::string ReadHostName();

// The port sharing listens on: the port of `share_addr` when it is a positive number, else 8420.
int SharePort(std::string_view share_addr);

// The machine's name on the local network: the host name without one trailing "."; kept as it
// is when it ends in ".local" (any case), otherwise its first label followed by ".local".
// "" when the host name is empty.
std::string LocalName(std::string_view hostname);

// Whether the sharing listener answers a request with this Host header: an IP address
// literal (port and square brackets stripped), or exactly `local_name` ignoring case. A
// request naming any other host, or none, is refused, so that a web page elsewhere cannot
// reach the library through a name that resolves to this machine.
bool ShareHostOK(std::string_view host, std::string_view local_name);

// True for an IPv4 address (also written as IPv4-mapped IPv6) in 10.0.0.0/8, 172.16.0.0/12
// or 192.168.0.0/16.
bool PrivateIPv4(std::string_view address);

// The addresses a device can open: "http://<local name, lower case>:<port>" when there is a
// name, then one URL per private IPv4 address of every interface that is up and not loopback.
std::vector<std::string> ShareURLs(int port, const HostNetwork& net);

}  // namespace zv::sharing
