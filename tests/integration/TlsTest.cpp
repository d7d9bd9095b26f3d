// TLS verification stays on unless the deployment switches it off; a launcher
// that carries its operator's CA certificates trusts them beside the system's
// store; a refused certificate says why. The servers are openssl s_server on
// 127.0.0.1 with certificates made for each case.
#include "UpdateRunFixture.h"

namespace {

enum class Issuer { Self, TestCa, OtherCa };

struct Tls {
  const char* name;
  Issuer issuer;               // who signed the server's certificate
  const char* subjectAltName;  // of the server's certificate
  bool carryTestCa;            // the launcher carries the test CA
  uint8_t noPeerCheck, noHostCheck;
  const char* refusal;         // nullptr: accepted; else what the message names
};

class TlsVerification : public UpdateRunTest, public ::testing::WithParamInterface<Tls> {
 protected:
  void Openssl(const std::string& arguments) {
    ASSERT_EQ(std::system(("openssl " + arguments + " 2>/dev/null >/dev/null").c_str()), 0) << arguments;
  }
  // A CA certificate and key named stem.pem, stem.key in the server folder.
  std::string MakeCa(const std::string& stem) {
    const std::string pem = (server / (stem + ".pem")).string();
    Openssl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=" + stem +
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign -keyout " +
            (server / (stem + ".key")).string() + " -out " + pem);
    return pem;
  }
};

void PrintTo(const Tls& t, std::ostream* os) { *os << t.name; }

}  // namespace

TEST_P(TlsVerification, FollowsTheSwitchesAndTheCarriedAuthorities) {
  const Tls& t = GetParam();
  // openssl s_server -WWW serves the files of its working folder over TLS.
  fixture::WriteFile(server / "files.xml", "<files/>\n");
  const std::string testCa = MakeCa("test-ca"), otherCa = MakeCa("other-ca");
  const std::string cert = (server / "cert.pem").string(), key = (server / "key.pem").string();
  const std::string newKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=test -keyout " + key;
  if (t.issuer == Issuer::Self) {
    Openssl("req -x509 " + newKey + " -addext subjectAltName=" + t.subjectAltName + " -out " + cert);
  } else {
    const std::string stem = t.issuer == Issuer::TestCa ? "test-ca" : "other-ca";
    const std::string request = (server / "cert.csr").string(), extensions = (server / "ext.cnf").string();
    fixture::WriteFile(extensions, "subjectAltName=" + std::string(t.subjectAltName) + "\n");
    Openssl("req -new " + newKey + " -out " + request);
    Openssl("x509 -req -in " + request + " -CA " + (server / (stem + ".pem")).string() + " -CAkey " +
            (server / (stem + ".key")).string() + " -CAcreateserial -days 1 -extfile " + extensions + " -out " + cert);
  }
  if (t.carryTestCa) caCertificates = fixture::ReadFile(testCa);
  // The other CA stands in for one the system trusts.
  systemCaFile = otherCa;
  const uint16_t port = testsrv::FreePort();
  testsrv::ChildProcess tls({"openssl", "s_server", "-quiet", "-WWW", "-accept", std::to_string(port), "-cert", cert,
                             "-key", key},
                            "/dev/null", server.path().string());
  testsrv::WaitForPort(port, "openssl s_server");

  const RunOutcome outcome = Run("https://127.0.0.1:" + std::to_string(port) + "/", 0, t.noPeerCheck, t.noHostCheck);
  if (!t.refusal) {
    EXPECT_EQ(outcome, RunOutcome::Updated);
    EXPECT_EQ(Status(), u"All files are up to date, You may start the game");
    EXPECT_TRUE(Boxes().empty()) << Utf16ToUtf8(Boxes()[0].text);
  } else {
    EXPECT_EQ(outcome, RunOutcome::ManifestFailed);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].caption, u"Unable to download...");
    EXPECT_NE(Boxes()[0].text.find(u"files.xml\n"), std::u16string::npos);
    const std::string why = "the server's certificate is not trusted: " + std::string(t.refusal);
    EXPECT_NE(Utf16ToUtf8(Boxes()[0].text).find(why), std::string::npos) << Utf16ToUtf8(Boxes()[0].text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, TlsVerification,
    ::testing::Values(
        Tls{"SelfSignedRefusedByDefault", Issuer::Self, "IP:127.0.0.1", false, 0, 0, "self-signed"},
        Tls{"HostCheckOffAloneStillChecksThePeer", Issuer::Self, "IP:127.0.0.1", false, 0, 1, "self-signed"},
        Tls{"AcceptedWithoutPeerCheck", Issuer::Self, "IP:127.0.0.1", false, 1, 0, nullptr},
        Tls{"OtherHostStillRefusedWithOnlyPeerCheckOff", Issuer::Self, "DNS:other.example", false, 1, 0, "name mismatch"},
        Tls{"OtherHostAcceptedWithBothOff", Issuer::Self, "DNS:other.example", false, 1, 1, nullptr},
        Tls{"UnknownAuthorityRefused", Issuer::TestCa, "IP:127.0.0.1", false, 0, 0, "unknown authority"},
        Tls{"CarriedAuthorityAccepted", Issuer::TestCa, "IP:127.0.0.1", true, 0, 0, nullptr},
        Tls{"CarriedAuthorityStillChecksTheName", Issuer::TestCa, "DNS:other.example", true, 0, 0, "name mismatch"},
        Tls{"CarriedAuthorityDoesNotTrustSelfSigned", Issuer::Self, "IP:127.0.0.1", true, 0, 0, "self-signed"},
        Tls{"SystemStoreStillTrustedBesideTheCarriedOne", Issuer::OtherCa, "IP:127.0.0.1", true, 0, 0, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });
