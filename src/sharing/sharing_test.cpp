// The pure rules of LAN sharing, as tables.
#include "sharing/sharing.h"

#include <gtest/gtest.h>

#include "sharing/share_net.h"

namespace zv::sharing {
namespace {

// A port is taken from the address only when the text after the separating colon is wholly a
// number that can be used as a port; otherwise 8420 stands in. So "host:0", "host:70000" and
// "host:80a" fall back, and so does "8000", which has no colon at all. In "[::1]:7000" the colons
// inside the brackets must not be mistaken for the separator.
TEST(ShareNetTest, SharePort) {
  const std::pair<const char*, int> cases[] = {
      {"", 8420},          {":9000", 9000},     {"127.0.0.2:8421", 8421}, {"[::1]:7000", 7000},
      {"host:0", 8420},    {"host:-5", 8420},   {"host:x", 8420},         {"host:70000", 8420},
      {"8000", 8420},      {"host:80a", 8420},
  };
  for (auto [addr, want] : cases) EXPECT_EQ(SharePort(addr), want) << addr;
}

// The first label is kept with its letter case, and one trailing dot is dropped. An existing
// ".local" ending is recognised in any case and left as typed, while another domain is replaced:
// "studio.example.com" gives "studio.local". Without a first label the result is empty, not
// ".local".
TEST(ShareNetTest, LocalName) {
  const std::pair<const char*, const char*> cases[] = {
      {"studio", "studio.local"},
      {"Studio.local", "Studio.local"},
      {"studio.LOCAL.", "studio.LOCAL"},
      {"studio.example.com", "studio.local"},
      {"studio.", "studio.local"},
      {"", ""},
      {".", ""},
  };
  for (auto [host, want] : cases) EXPECT_EQ(LocalName(host), want) << host;
}

TEST(ShareNetTest, HostHeaders) {
  const std::pair<const char*, bool> cases[] = {
      {"192.168.1.20:8420", true},
      {"192.168.1.20", true},
      {"127.0.0.2:8420", true},
      {"[::1]:8420", true},
      {"[fe80::1]", true},
      {"::1", true},
      {"studio.local:8420", true},
      {"STUDIO.LOCAL", true},
      {"studio.local.evil.example:8420", false},
      {"evil.example", false},
      {"localhost:8420", false},
      {"studio", false},
      {"", false},
      {":8420", false},
      {"192.168.1.256", false},
      {"0x7f.1", false},
  };
  for (auto [host, want] : cases) EXPECT_EQ(ShareHostOK(host, "studio.local"), want) << host;
  // Without a name of its own the machine answers IP literals only.
  EXPECT_FALSE(ShareHostOK("", ""));
  EXPECT_TRUE(ShareHostOK("10.0.0.1", ""));
}

TEST(ShareNetTest, PrivateAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"10.0.0.5", true},        {"172.16.0.1", true},      {"172.31.255.255", true},
      {"172.32.0.1", false},     {"172.15.0.1", false},     {"192.168.0.9", true},
      {"192.169.0.1", false},    {"8.8.8.8", false},        {"127.0.0.1", false},
      {"::ffff:10.1.2.3", true}, {"::ffff:8.8.8.8", false}, {"fe80::1", false},
      {"fd00::1", false},        {"nonsense", false},
  };
  for (auto [addr, want] : cases) EXPECT_EQ(PrivateIPv4(addr), want) << addr;
}

TEST(ShareNetTest, URLsListTheNameThenPrivateAddressesOfInterfacesThatAreUp) {
  HostNetwork net{
      .hostname = "Studio.example.com",
      .interfaces = {
          {.name = "lo", .up = true, .loopback = true, .addresses = {"127.0.0.1", "::1"}},
          {.name = "en0", .up = true, .addresses = {"fe80::1", "192.168.1.20", "8.8.4.4"}},
          {.name = "en1", .up = false, .addresses = {"10.0.0.7"}},
          {.name = "en2", .up = true, .addresses = {"::ffff:172.20.0.3", "10.9.9.9"}},
      }};
  EXPECT_EQ(ShareURLs(8420, net),
            (std::vector<std::string>{"http://studio.local:8420", "http://192.168.1.20:8420",
                                      "http://172.20.0.3:8420", "http://10.9.9.9:8420"}));
  net.hostname.clear();
  EXPECT_EQ(ShareURLs(9000, net).front(), "http://192.168.1.20:9000");
  EXPECT_TRUE(ShareURLs(9000, HostNetwork{}).empty());
}

// The code stays a string, because as a number "0012 3456" would lose its leading zeros.
TEST(SharingRulesTest, TypedCodesKeepTheirDigits) {
  const std::pair<const char*, const char*> cases[] = {
      {"12345678", "12345678"}, {"1234 5678", "12345678"}, {"1234-5678", "12345678"},
      {" 0012\t3456 ", "00123456"}, {"abc", ""}, {"١٢٣", ""},  // other scripts' digits do not count
  };
  for (auto [typed, want] : cases) EXPECT_EQ(PairDigits(typed), want) << typed;
}

TEST(SharingRulesTest, DeviceNames) {
  const std::string eighty(80, 'n');
  // Built in a loop because the string constructor can repeat a single char only, and "é" takes
  // two bytes in UTF-8. The 70 characters are 140 bytes; cut to 60 characters, 120 bytes remain.
  const std::string seventy_e_acute = [] {
    std::string s;
    for (int i = 0; i < 70; ++i) s += "é";
    return s;
  }();
  const std::pair<std::string, std::string> cases[] = {
      {"  Living room TV  ", "Living room TV"},
      {"", "Device"},
      {" \t\n", "Device"},
      {"\u3000", "Device"},
      {eighty, std::string(60, 'n')},
      {seventy_e_acute, seventy_e_acute.substr(0, 120)},  // characters, not bytes
  };
  for (const auto& [typed, want] : cases) EXPECT_EQ(DeviceName(typed), want) << typed;
}

// Stored device hashes depend on this exact form: another algorithm or upper-case digits would no
// longer match them.
TEST(SharingRulesTest, TokenHashIsLowerHexSha256) {
  EXPECT_EQ(TokenHash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// 400 days of 86400 seconds are 34560000. Counted from time 0, 365 days reach 1 January 1971 and
// the other 35 reach 5 February, so both lifetimes in the cookie agree.
TEST(SharingRulesTest, DeviceCookieLastsFourHundredDays) {
  EXPECT_EQ(DeviceCookie("tok", 0),
            "zv_device=tok; Path=/; Expires=Fri, 05 Feb 1971 00:00:00 GMT; Max-Age=34560000; "
            "HttpOnly; SameSite=Lax");
}

}  // namespace
}  // namespace zv::sharing
