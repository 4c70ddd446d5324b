// The signed program's entitlements: the sandbox that input methods must
// have, and the one exception that lets the sandboxed process register the
// very connection name that start-up registers.
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Headless/headless_platform.h"
#include "main.h"
#include "support/fake_bridge.h"

namespace vanterol_frontend {
namespace {

// The top-level dictionary of a property list, each value in a short form:
// "true", "false", "string:<text>"; anything else fails the read.
std::map<std::string, std::string> readPlistDict(const std::string& xml, std::string& error) {
  std::vector<std::string> items;  // tags ("<...>") and non-blank texts, in order
  for (std::size_t i = 0; i < xml.size();) {
    if (xml[i] == '<') {
      const std::size_t end = xml.find('>', i);
      if (end == std::string::npos) {
        error = "unclosed tag";
        return {};
      }
      items.push_back(xml.substr(i, end - i + 1));
      i = end + 1;
    } else {
      const std::size_t end = xml.find('<', i);
      const std::string text = xml.substr(i, end - i);
      if (text.find_first_not_of(" \t\r\n") != std::string::npos) items.push_back(text);
      i = end == std::string::npos ? xml.size() : end;
    }
  }
  std::size_t at = 0;
  while (at < items.size() && items[at] != "<dict>") ++at;
  if (at == items.size()) {
    error = "no dictionary";
    return {};
  }
  std::map<std::string, std::string> dict;
  for (++at; at < items.size() && items[at] != "</dict>";) {
    if (at + 3 >= items.size() || items[at] != "<key>" || items[at + 2] != "</key>") {
      error = "expected a key at item " + std::to_string(at);
      return {};
    }
    const std::string key = items[at + 1];
    at += 3;
    if (dict.count(key) != 0) {
      error = "duplicate key " + key;
      return {};
    }
    if (items[at] == "<true/>" || items[at] == "<false/>") {
      dict[key] = items[at] == "<true/>" ? "true" : "false";
      at += 1;
    } else if (items[at] == "<string>" && at + 2 < items.size() && items[at + 2] == "</string>") {
      dict[key] = "string:" + items[at + 1];
      at += 3;
    } else {
      error = "unexpected value for " + key + ": " + items[at];
      return {};
    }
  }
  if (at == items.size()) error = "unclosed dictionary";
  return dict;
}

TEST(Entitlements, SandboxedWithTheRegisteredConnectionNameExempted) {
  // The name start-up registers, from the bundle identifier.
  testing::FakeBridge fake;
  BridgeBinding binding{testing::FakeBridge::table()};
  headless::HeadlessPlatform hp;
  platform::Platform p = hp.platform(/*fakeEnv=*/true);
  MacosModelArming arming{nullptr};
  ASSERT_EQ(runInputMethod(FrontEndContext{p, binding, arming}), 0);
  ASSERT_TRUE(hp.inputMethods.connectionName.has_value());

  std::ifstream in(VANTEROL_ENTITLEMENTS_FILE, std::ios::binary);
  ASSERT_TRUE(in) << "missing " << VANTEROL_ENTITLEMENTS_FILE;
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  const auto dict = readPlistDict(text.str(), error);
  ASSERT_EQ(error, "");
  const std::map<std::string, std::string> expected{
      {"com.apple.security.app-sandbox", "true"},
      {"com.apple.security.temporary-exception.mach-register.global-name",
       "string:" + *hp.inputMethods.connectionName},
  };
  EXPECT_EQ(dict, expected);
}

}  // namespace
}  // namespace vanterol_frontend
