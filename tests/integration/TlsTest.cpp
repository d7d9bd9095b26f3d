// TLS verification stays on unless the deployment switches it off: a server
// with a self-signed certificate on 127.0.0.1 is refused by default.
#include "UpdateRunFixture.h"

namespace {

struct Tls {
  const char* name;
  const char* subjectAltName;  // of the self-signed certificate
  uint8_t noPeerCheck, noHostCheck;
  bool accepted;
};

class TlsVerification : public UpdateRunTest, public ::testing::WithParamInterface<Tls> {};

void PrintTo(const Tls& t, std::ostream* os) { *os << t.name; }

}  // namespace

TEST_P(TlsVerification, FollowsTheDeploymentSwitches) {
  const Tls& t = GetParam();
  // openssl s_server -WWW serves the files of its working folder over TLS.
  fixture::WriteFile(server / "files.xml", "<files/>\n");
  const std::string cert = (server / "cert.pem").string(), key = (server / "key.pem").string();
  const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj "
                          "/CN=test -addext subjectAltName=" +
                          std::string(t.subjectAltName) + " -keyout " + key + " -out " + cert + " 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const uint16_t port = testsrv::FreePort();
  testsrv::ChildProcess tls({"openssl", "s_server", "-quiet", "-WWW", "-accept", std::to_string(port), "-cert", cert,
                             "-key", key},
                            "/dev/null", server.path().string());
  testsrv::WaitForPort(port, "openssl s_server");

  const RunOutcome outcome = Run("https://127.0.0.1:" + std::to_string(port) + "/", 0, t.noPeerCheck, t.noHostCheck);
  if (t.accepted) {
    EXPECT_EQ(outcome, RunOutcome::Updated);
    EXPECT_EQ(Status(), u"All files are up to date, You may start the game");
    EXPECT_TRUE(Boxes().empty());
  } else {
    EXPECT_EQ(outcome, RunOutcome::ManifestFailed);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].caption, u"Unable to download...");
    EXPECT_NE(Boxes()[0].text.find(u"files.xml\n"), std::u16string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    SelfSigned, TlsVerification,
    ::testing::Values(Tls{"RefusedByDefault", "IP:127.0.0.1", 0, 0, false},
                      Tls{"HostCheckOffAloneStillChecksThePeer", "IP:127.0.0.1", 0, 1, false},
                      Tls{"AcceptedWithoutPeerCheck", "IP:127.0.0.1", 1, 0, true},
                      Tls{"OtherHostRefusedByDefault", "DNS:other.example", 0, 0, false},
                      Tls{"OtherHostStillRefusedWithOnlyPeerCheckOff", "DNS:other.example", 1, 0, false},
                      Tls{"OtherHostAcceptedWithBothOff", "DNS:other.example", 1, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });
