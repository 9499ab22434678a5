// Decoding speed of a large status record (10,000 peers, about 13 MB of JSON)
// against RapidJSON's DOM parse of the same bytes, measured in the same run.
#include <rapidjson/document.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ipn/ipnstate/ipnstate.h"
#include "json/json.h"

namespace {

constexpr int kRepeats = 11;

key::NodePublic KeyFor(uint32_t n) {
  std::array<uint8_t, 32> raw{};
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>((n >> (8 * (i % 4))) * 31 + i * 7);
  return key::NodePublic::FromRaw(raw);
}

netip::Addr V4(uint32_t n) {
  return netip::Addr::From4(
      {100, static_cast<uint8_t>(64 + (n >> 16) % 64), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
}

netip::Addr V6(uint32_t n) {
  std::array<uint8_t, 16> b{0xfd, 0x7a, 0x11, 0x5c, 0xa1, 0xe0, 0xab, 0x12};
  for (int i = 0; i < 4; ++i) b[12 + i] = static_cast<uint8_t>(n >> (24 - 8 * i));
  return netip::Addr::From16(b);
}

ipnstate::PeerStatus MakePeer(uint32_t n) {
  const int64_t now = 1717243200;
  ipnstate::PeerStatus p;
  p.ID = tailcfg::StableNodeID("n" + std::to_string(n * 7919 + 10007) + "CNTRL");
  p.NodeID = tailcfg::NodeID(1000000 + n);
  p.PublicKey = KeyFor(n);
  p.HostName = "host-" + std::to_string(n);
  p.DNSName = p.HostName + ".tail4c2e.ts.example.";
  p.OS = n % 3 == 0 ? "windows" : n % 3 == 1 ? "linux" : "macOS";
  p.UserID = tailcfg::UserID(50000 + n % 40);
  p.TailscaleIPs = {V4(n), V6(n)};
  p.AllowedIPs = views::Slice<netip::Prefix>({netip::Prefix(V4(n), 32), netip::Prefix(V6(n), 128)});
  if (n % 10 == 0) p.PrimaryRoutes = views::Slice<netip::Prefix>({*netip::Prefix::Parse("192.168.0.0/24")});
  if (n % 4 == 0) p.Tags = views::Slice<std::string>({"tag:server", "tag:prod"});
  p.Addrs = {"203.0.113." + std::to_string(n % 250) + ":41641", "[2001:db8::" + std::to_string(n % 999) + "]:41641"};
  p.CurAddr = (*p.Addrs)[0];
  p.Relay = "tor";
  p.RxBytes = int64_t{n} * 1234567;
  p.TxBytes = int64_t{n} * 7654321;
  p.Created = base::Time::FromUnix(now - 86400 * (n % 300), 123456789);
  p.LastWrite = base::Time::FromUnix(now - n % 600, 500000000);
  p.LastSeen = base::Time::FromUnix(now - n % 3600, 0, 7200);
  p.LastHandshake = base::Time::FromUnix(now - n % 120, 999000000);
  p.Online = n % 2 == 0;
  p.ExitNodeOption = n % 50 == 0;
  p.Active = n % 5 == 0;
  p.PeerAPIURL = {"http://" + V4(n).String() + ":" + std::to_string(40000 + n % 20000)};
  p.InNetworkMap = true;
  p.InMagicSock = true;
  p.InEngine = true;
  p.Capabilities = {"https://cap.example/file-sharing", "https://cap.example/ssh"};
  p.CapMap = tailcfg::NodeCapMap{
      {"https://cap.example/file-sharing", std::nullopt},
      {"https://cap.example/funnel-ports", std::vector{tailcfg::RawMessage(R"({"ports":[443,8443,10000]})")}}};
  p.KeyExpiry = base::Time::FromUnix(now + 86400 * 180);
  p.Location = tailcfg::Location{"Canada", "CA", "Toronto", "TOR", 43.6532, -79.3832, static_cast<int64_t>(n % 100)};
  return p;
}

ipnstate::Status MakeStatus(int peers) {
  ipnstate::Status s;
  s.Version = "1.70.0-t1234abcd";
  s.TUN = true;
  s.BackendState = "Running";
  s.HaveNodeKey = true;
  s.TailscaleIPs = {V4(0), V6(0)};
  s.Self = MakePeer(0);
  s.Health.emplace();
  s.MagicDNSSuffix = "tail4c2e.ts.example";
  s.CurrentTailnet = ipnstate::TailnetStatus{"example.com", "tail4c2e.ts.example", true};
  s.CertDomains = {"host-0.tail4c2e.ts.example"};
  s.Peer.emplace();
  s.User.emplace();
  for (uint32_t n = 1; n <= static_cast<uint32_t>(peers); ++n) {
    ipnstate::PeerStatus p = MakePeer(n);
    (*s.User)[p.UserID] = tailcfg::UserProfile{p.UserID, "user" + std::to_string(p.UserID.value) + "@example.com",
                                               "User " + std::to_string(p.UserID.value), "", std::nullopt};
    (*s.Peer)[p.PublicKey] = std::move(p);
  }
  return s;
}

// CPU time of this thread: other processes on a busy machine do not count.
double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Seconds taken by `decode`; what it returns is destroyed outside the
// measured time, so both sides are timed for decoding alone.
template <typename Decode>
double Seconds(Decode&& decode) {
  double start = ThreadSeconds();
  auto decoded = decode();
  return ThreadSeconds() - start;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

// An optional argument sets the number of peers (for profiling runs).
int main(int argc, char** argv) {
  const int peers = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
  auto encoded = json::Marshal(MakeStatus(peers));
  if (!encoded.has_value()) {
    std::fprintf(stderr, "encoding failed: %s\n", encoded.error().Message().c_str());
    return 1;
  }
  const std::string& bytes = *encoded;
  const double megabytes = static_cast<double>(bytes.size()) / 1e6;

  bool ok = true;
  auto decode_ours = [&] {
    auto status = ipnstate::DecodeStatus(bytes);
    ok = ok && status.has_value() && status->Peer->size() == static_cast<size_t>(peers);
    return status;
  };
  auto decode_rapid = [&] {
    auto doc = std::make_unique<rapidjson::Document>();
    doc->Parse(bytes.data(), bytes.size());
    ok = ok && !doc->HasParseError();
    return doc;
  };
  // Alternating runs, so that a change in machine load hits both sides alike.
  std::vector<double> ours_runs, rapid_runs;
  for (int i = 0; i < kRepeats; ++i) {
    ours_runs.push_back(Seconds(decode_ours));
    rapid_runs.push_back(Seconds(decode_rapid));
  }
  double ours = Median(ours_runs);
  double rapid = Median(rapid_runs);
  if (!ok) {
    std::fprintf(stderr, "a decode failed\n");
    return 1;
  }

  double ours_mbps = megabytes / ours;
  double rapid_mbps = megabytes / rapid;
  std::printf("status JSON: %.2f MB, %d peers, median of %d runs\n", megabytes, peers, kRepeats);
  std::printf("ours (DecodeStatus):       %8.1f MB/s\n", ours_mbps);
  std::printf("RapidJSON Document::Parse: %8.1f MB/s\n", rapid_mbps);
  std::printf("ratio ours/RapidJSON:      %8.2f\n", ours_mbps / rapid_mbps);
  return 0;
}
