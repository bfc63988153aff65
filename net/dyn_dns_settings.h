// The two outside services of the dynamic-DNS update: the update service
// and the public-address check service, and the log of updates.
#pragma once

#include <cstddef>

namespace dyndns {

constexpr const char* kUpdateHost = "members.ddns.example";
constexpr const char* kUpdatePath = "/nic/update";
constexpr const char* kSystem = "dyndns";
constexpr const char* kCheckHost = "checkip.ddns.example";
constexpr const char* kCheckUrl = "http://checkip.ddns.example/";
// The check service wants some account; any will do.
constexpr const char* kCheckUser = "x";
constexpr const char* kCheckPassword = "x";
constexpr const char* kUserAgent = "Z5 Firmware/3.11 Quennix INC";
constexpr unsigned kHttpPort = 80;

constexpr const char* kLogFile = "IP_LOG.dat";
constexpr int kLogSize = 20000;
// An update older than this is repeated (a little under 28 days).
constexpr long kRefreshSeconds = 2419000;

}  // namespace dyndns
