#include <gtest/gtest.h>

#include <cstdlib>

#include "protocol/ProxyDetector.h"

namespace palvero {
namespace {

struct ProxyCase {
  std::string address;
  std::string host;
  int32_t port;
  std::string user;
  std::string password;
};

void PrintTo(const ProxyCase& c, std::ostream* os) { *os << (c.address.empty() ? "(none)" : c.address); }

class ProxyParseTest : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyParseTest, SplitsTheAddress) {
  std::string host = "stale", user = "stale", password = "stale";
  int32_t port = -7;
  ProxyDetector::parseProxyAddress(GetParam().address, host, port, user, password);
  EXPECT_EQ(host, GetParam().host);
  EXPECT_EQ(port, GetParam().port);
  EXPECT_EQ(user, GetParam().user);
  EXPECT_EQ(password, GetParam().password);
}

INSTANTIATE_TEST_SUITE_P(Addresses, ProxyParseTest,
                         ::testing::Values(ProxyCase{"", "", 0, "", ""},
                                           ProxyCase{"http://proxy.lan:3128", "proxy.lan", 3128, "", ""},
                                           ProxyCase{"proxy.lan:8080/", "proxy.lan", 8080, "", ""},
                                           ProxyCase{"http://proxy.lan", "proxy.lan", 80, "", ""},
                                           ProxyCase{"socks5://gw:9050", "gw", 9050, "", ""},
                                           ProxyCase{"socks5h://gw", "gw", 1080, "", ""},
                                           ProxyCase{"http://ann:p%40ss@proxy:8080", "proxy", 8080, "ann", "p@ss"},
                                           ProxyCase{"http://ann@proxy:8080", "proxy", 8080, "ann", ""},
                                           ProxyCase{"http://[::1]:3128", "::1", 3128, "", ""},
                                           ProxyCase{"http://proxy:99999", "proxy", 80, "", ""},
                                           ProxyCase{"http://user:pw@:8080", "", 0, "", ""}));

TEST(ProxyDetectorTest, ReadsTheEnvironmentForEachProtocol) {
  setenv("http_proxy", "http://h1:1111", 1);
  setenv("https_proxy", "", 1);
  setenv("HTTPS_PROXY", "http://u:p@h2:2222", 1);
  std::string host, user, password;
  int32_t port = 0;
  ProxyDetector detector;
  detector.detectHttpProxyReturningHostname(host, port, user, password);
  EXPECT_EQ(host, "h1");
  EXPECT_EQ(port, 1111);
  detector.detectHttpsProxyReturningHostname(host, port, user, password);
  EXPECT_EQ(host, "h2");
  EXPECT_EQ(port, 2222);
  EXPECT_EQ(user, "u");
  EXPECT_EQ(password, "p");
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  detector.detectHttpProxyReturningHostname(host, port, user, password);
  EXPECT_EQ(host, "");
  EXPECT_EQ(port, 0);
  unsetenv("HTTPS_PROXY");
  unsetenv("https_proxy");
}

}  // namespace
}  // namespace palvero
